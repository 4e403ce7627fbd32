#ifndef VRX_JNI_JSETTER_H
#define VRX_JNI_JSETTER_H

#include <jni.h>
#include "utils/Export.h"

namespace Tessaryn {

// Writes a field of a Java object by name. Each returns false for a null
// environment, object or name, or a missing field (its NoSuchFieldError is
// cleared).
class VRX_API JSetter {
  public:
    // `value` as UTF-8 (see JString); null sets the empty string.
    static bool setJStringField(JNIEnv* env, jobject& object, char const* name, char const* value);
    static bool setJIntField(JNIEnv* env, jobject& object, char const* name, int value);
    static bool setJLongField(JNIEnv* env, jobject& object, char const* name, long long value);
    static bool setJBoolField(JNIEnv* env, jobject& object, char const* name, bool value);
    static bool setJObjectField(JNIEnv* env, jobject& object, char const* name,
                                char const* signature, jobject value);
};

}  // namespace Tessaryn

#endif
