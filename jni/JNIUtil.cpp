/*
 * Turns pending Java exceptions, Java strings and field lookups into plain C++ results, so that
 * callers can test a return value and go on making JNI calls.
 */
#include "jni/JNIUtil.h"

#include <cstring>
#include <string>

#include "jni/JString.h"
#include "utils/Log.h"

namespace Tessaryn {

bool JNIUtil::getEnvException(JNIEnv* env) {
    if (env == nullptr || !env->ExceptionCheck()) {
        return true;
    }
    VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E, "Exception occurred!!!\n");
    env->ExceptionDescribe();
    return false;
}

bool JNIUtil::clearEnvException(JNIEnv* env) {
    // The two results have opposite senses: getEnvException gives true when nothing is pending,
    // this method gives true when something was.
    if (getEnvException(env)) {
        return false;
    }
    // ExceptionDescribe clears on HotSpot; other machines need not.
    env->ExceptionClear();
    return true;
}

char* JNIUtil::convertJStringToChar(JNIEnv* env, jstring str) {
    std::string value;
    if (!JString::convertJString2Char(env, str, value)) {
        return nullptr;
    }
    // The copy is one byte longer than the text, for the terminator that c_str() supplies.
    char* copy = new char[value.size() + 1];
    std::memcpy(copy, value.c_str(), value.size() + 1);
    return copy;
}

jfieldID JNIUtil::findField(JNIEnv* env, jclass clazz, char const* name, char const* signature) {
    jfieldID field = env->GetFieldID(clazz, name, signature);
    if (field == nullptr) {
        // Cleared before logging, without a description, since the log line already names field
        // and signature.
        env->ExceptionClear();
        VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E,
                "env->GetFieldID(clazz, '%s', '%s') return 0", name, signature);
    }
    return field;
}

}  // namespace Tessaryn
