/*
 * Ties the lifetime of JNI references to a C++ object. The constructor used sets owner_, and the
 * destructor reads it to decide which single reference to delete: the object if it was made here,
 * the class if the object was only wrapped. Local references belong to one thread, so a wrapper
 * must be used and destroyed on the thread of its environment.
 */
#include "jni/JObject.h"

#include "jni/JClassCache.h"
#include "jni/JNIUtil.h"
#include "utils/Log.h"

namespace Tessaryn {

namespace lg = vrx_utils::log;

JObject::JObject(JNIEnv* env) : env_(env), object_(nullptr), class_(nullptr), owner_(true) {}

JObject::JObject(JNIEnv* env, jobject object)
    : env_(env), object_(nullptr), class_(nullptr), owner_(false) {
    if (env == nullptr || object == nullptr) {
        return;
    }
    object_ = object;
    class_ = env->GetObjectClass(object);
}

JObject::JObject(JNIEnv* env, char const* class_name)
    : env_(env), object_(nullptr), class_(nullptr), owner_(true) {
    if (env == nullptr || class_name == nullptr) {
        VRX_LOG(lg::JNI, lg::LEVEL_E, "Invalid input with NULL pointer!");
        return;
    }
    class_ = GetJClass(class_name);
    if (class_ == nullptr) {
        VRX_LOG(lg::JNI, lg::LEVEL_E, "Get jclass of [ %s ] failed!", class_name);
        return;
    }
    jmethodID creator = env->GetMethodID(class_, "<init>", "()V");
    if (creator == nullptr) {
        JNIUtil::clearEnvException(env);
        VRX_LOG(lg::JNI, lg::LEVEL_E, "Get jmethodID of [ %s ] creator failed!", class_name);
        return;
    }
    object_ = env->NewObject(class_, creator);
    // The exception is cleared even when object_ is null, as the first operand is evaluated
    // regardless.
    if (JNIUtil::clearEnvException(env) && object_ != nullptr) {
        env->DeleteLocalRef(object_);
        object_ = nullptr;
    }
}

JObject::~JObject() {
    if (env_ == nullptr) {
        return;
    }
    // An owned object's class_ is the cache's global reference and must be left alone.
    if (owner_) {
        if (object_ != nullptr) {
            env_->DeleteLocalRef(object_);
        }
    } else if (class_ != nullptr) {
        env_->DeleteLocalRef(class_);
    }
}

jobject JObject::getObject() const {
    return object_;
}

void JObject::detachObject() {
    if (owner_) {
        // With owner_ false the destructor would delete class_ as a local reference, but here it
        // is the cached global one, so it is dropped first.
        class_ = nullptr;
        owner_ = false;
    }
}

}  // namespace Tessaryn
