/*
 * Reads one named field of a Java object into a C++ variable. JNIUtil::withField checks the
 * arguments and finds the field, then runs the lambda given here, which does the typed read and
 * writes the output. If the lookup fails the lambda does not run, so the output keeps its old
 * value.
 */
#include "jni/JGetter.h"

#include "jni/JNIUtil.h"
#include "jni/JString.h"
#include "utils/Log.h"

namespace Tessaryn {

namespace lg = vrx_utils::log;

namespace {
constexpr const char* kClassFailed = "env->GetObjectClass(object) failed";
}

bool JGetter::getJStringField(JNIEnv* env, jobject& object, char const* name, std::string& value) {
    // The signature is part of the lookup: a field of the right name but another type counts as
    // missing.
    return JNIUtil::withField(
        env, object, name, "Ljava/lang/String;", "getJStringField paramter is NULL!",
        "env->GetObjectClass( object ) return NULL", [&](jfieldID f) {
            jstring str = static_cast<jstring>(env->GetObjectField(object, f));
            if (str == nullptr) {
                VRX_LOG(lg::JNI, lg::LEVEL_E, "env->GetObjectField( object, fieldID ) return NULL");
                return false;
            }
            if (!JString::convertJString2Char(env, str, value)) {
                VRX_LOG(lg::JNI, lg::LEVEL_E, "JGetter::getJStringField = NULL");
            }
            // A native thread that stays attached gets no automatic release of local references,
            // so repeated reads would pile them up.
            env->DeleteLocalRef(str);
            return true;
        });
}

bool JGetter::getJBoolField(JNIEnv* env, jobject& object, char const* name, bool& value) {
    return JNIUtil::withField(env, object, name, "Z", "getJBoolField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  // Compared with JNI_TRUE because jboolean is an unsigned 8-bit
                                  // integer, not a C++ bool.
                                  value = env->GetBooleanField(object, f) == JNI_TRUE;
                                  return true;
                              });
}

bool JGetter::getJIntField(JNIEnv* env, jobject& object, char const* name, int& value) {
    return JNIUtil::withField(env, object, name, "I", "getJIntField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  value = env->GetIntField(object, f);
                                  return true;
                              });
}

bool JGetter::getJLongField(JNIEnv* env, jobject& object, char const* name, long long& value) {
    return JNIUtil::withField(env, object, name, "J", "getJIntField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  // A Java long has 64 bits, which long long can hold without
                                  // loss.
                                  value = env->GetLongField(object, f);
                                  return true;
                              });
}

}  // namespace Tessaryn
