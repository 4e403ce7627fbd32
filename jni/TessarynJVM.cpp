/*
 * Attaches the calling thread to the virtual machine on its outermost getEnv and detaches it on
 * the matching releaseEnv. A per-thread depth counter and flag carry the state between the two
 * calls.
 */
#include "jni/TessarynJVM.h"

#include <mutex>

#include "jni/JClassCache.h"
#include "utils/Log.h"

namespace Tessaryn {

namespace {

constexpr jint kJniVersion = JNI_VERSION_1_6;

// Open getEnv brackets of this thread, and whether the outermost one
// attached it.
thread_local int t_env_depth = 0;
thread_local bool t_attached_here = false;

}  // namespace

TessarynJVM* TessarynJVM::getInstance() {
    static TessarynJVM* instance = new TessarynJVM();
    return instance;
}

JNIEnv* TessarynJVM::getEnv() {
    std::lock_guard<std::mutex> lock(mutex_);
    JavaVM* jvm = g_jvm;
    if (jvm == nullptr) {
        VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E, "Fail to get ANDROID_JVM\n");
        return nullptr;
    }
    JNIEnv* env = nullptr;
    // Counted before attaching is tried, so a null result from a failed attach still needs its
    // releaseEnv; the return for a missing virtual machine above counts nothing.
    if (t_env_depth++ == 0) {
        t_attached_here = false;
        if (jvm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_EDETACHED) {
            if (jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
                return nullptr;
            }
            t_attached_here = true;
        }
        return env;
    }
    if (jvm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) {
        return nullptr;
    }
    return env;
}

int TessarynJVM::releaseEnv() {
    std::lock_guard<std::mutex> lock(mutex_);
    JavaVM* jvm = g_jvm;
    if (jvm == nullptr) {
        VRX_LOG(vrx_utils::log::JNI, vrx_utils::log::LEVEL_E, "Fail to get ANDROID_JVM\n");
        return -1;
    }
    if (t_env_depth == 0) {
        return -1;
    }
    // With two nested brackets the first release takes the depth from 2 to 1 and returns; the
    // second reaches 0 and detaches if t_attached_here is set.
    if (--t_env_depth > 0 || !t_attached_here) {
        return JNI_OK;
    }
    t_attached_here = false;
    return jvm->DetachCurrentThread();
}

}  // namespace Tessaryn
