#ifndef VRX_JNI_JNIUTIL_H
#define VRX_JNI_JNIUTIL_H

#include <jni.h>

#include "utils/Export.h"
#include "utils/Log.h"

namespace Tessaryn {

class VRX_API JNIUtil {
  public:
    // True when no Java exception is pending; otherwise logs and prints
    // its description (ExceptionDescribe, which also clears it) and
    // returns false.
    static bool getEnvException(JNIEnv* env);
    // Describes and clears a pending Java exception, so that it cannot
    // poison the thread's next JNI call. True when one was pending.
    static bool clearEnvException(JNIEnv* env);
    // The string's characters as UTF-8 in a new[] array (delete[] it), or
    // null for a null environment or string or a failed conversion.
    static char* convertJStringToChar(JNIEnv* env, jstring str);
    // The field `name` of `clazz`, or null: the failure is logged and the
    // NoSuchFieldError that GetFieldID leaves pending is cleared (any
    // further JNI call with it pending would be undefined).
    static jfieldID findField(JNIEnv* env, jclass clazz, char const* name, char const* signature);

    // The shared steps of the field getters and setters: runs `use(field)`
    // on the field `name` of `object`'s class and returns its result; false
    // (logging `null_text` or `class_text`) for a null argument or a
    // missing class or field. The class reference is deleted first.
    template <typename Use>
    static bool withField(JNIEnv* env, jobject object, char const* name, char const* signature,
                          char const* null_text, char const* class_text, Use use) {
        if (env == nullptr || object == nullptr || name == nullptr || signature == nullptr) {
            VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E, "%s", null_text);
            return false;
        }
        jclass clazz = env->GetObjectClass(object);
        if (clazz == nullptr) {
            VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E, "%s", class_text);
            return false;
        }
        jfieldID field = findField(env, clazz, name, signature);
        env->DeleteLocalRef(clazz);
        return field != nullptr && use(field);
    }
};

}  // namespace Tessaryn

#endif
