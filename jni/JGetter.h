#ifndef VRX_JNI_JGETTER_H
#define VRX_JNI_JGETTER_H

#include <jni.h>

#include <string>
#include "utils/Export.h"

namespace Tessaryn {

// Reads a field of a Java object by name. Each returns false, and leaves
// the output as it was, for a null argument, a missing field (its
// NoSuchFieldError is cleared) or, for strings, a null field value.
class VRX_API JGetter {
  public:
    // The field's text as UTF-8 (see JString). True also when the text
    // cannot be converted; the output then stays as it was.
    static bool getJStringField(JNIEnv* env, jobject& object, char const* name, std::string& value);
    static bool getJBoolField(JNIEnv* env, jobject& object, char const* name, bool& value);
    static bool getJIntField(JNIEnv* env, jobject& object, char const* name, int& value);
    static bool getJLongField(JNIEnv* env, jobject& object, char const* name, long long& value);
};

}  // namespace Tessaryn

#endif
