/*
 * Stores a value in a named field of a Java object, one method per kind of field. Each method
 * passes JNIUtil::withField the field name, its JNI type descriptor and a lambda that does the
 * store once the field id is known. The descriptor has to match the declared Java type, since JNI
 * looks a field up by name and type together. The string setter builds its Java value through
 * JString first.
 */
#include "jni/JSetter.h"

#include "jni/JNIUtil.h"
#include "jni/JString.h"

namespace Tessaryn {

namespace {
constexpr const char* kClassFailed = "env->GetObjectClass(object) failed";
}

bool JSetter::setJStringField(JNIEnv* env, jobject& object, char const* name, char const* value) {
    return JNIUtil::withField(env, object, name, "Ljava/lang/String;",
                              "setJStringField paramter is NULL!", kClassFailed, [&](jfieldID f) {
                                  // Converted before the store, so a failed conversion leaves the
                                  // field as it was.
                                  jstring str = JString::convertChar2JString(env, value);
                                  if (str == nullptr) {
                                      return false;
                                  }
                                  env->SetObjectField(object, f, str);
                                  // The field now refers to the string itself; dropping the local
                                  // reference keeps repeated calls from filling the local
                                  // reference table.
                                  env->DeleteLocalRef(str);
                                  return true;
                              });
}

bool JSetter::setJIntField(JNIEnv* env, jobject& object, char const* name, int value) {
    return JNIUtil::withField(env, object, name, "I", "setJIntField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  env->SetIntField(object, f, value);
                                  return true;
                              });
}

bool JSetter::setJLongField(JNIEnv* env, jobject& object, char const* name, long long value) {
    return JNIUtil::withField(env, object, name, "J", "setJLongField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  env->SetLongField(object, f, static_cast<jlong>(value));
                                  return true;
                              });
}

bool JSetter::setJBoolField(JNIEnv* env, jobject& object, char const* name, bool value) {
    return JNIUtil::withField(env, object, name, "Z", "setJBoolField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  env->SetBooleanField(object, f, value ? JNI_TRUE : JNI_FALSE);
                                  return true;
                              });
}

// The caller supplies the descriptor, in the form "Ljava/lang/String;" for a class; a null `value`
// stores Java null.
bool JSetter::setJObjectField(JNIEnv* env, jobject& object, char const* name, char const* signature,
                              jobject value) {
    return JNIUtil::withField(env, object, name, signature, "setJBoolField paramter is NULL!",
                              kClassFailed, [&](jfieldID f) {
                                  env->SetObjectField(object, f, value);
                                  return true;
                              });
}

}  // namespace Tessaryn
