/*
 * Carries events of the media service up into static Java methods. A service thread enters through
 * a function of the two tables; a HostCall attaches the thread and resolves class and method, the
 * arguments become Java strings, and the Java method runs. An exception it throws is cleared
 * before control goes back, so the service sees a failure only as a null record from the request
 * callback; the other callbacks just log it. The class comes from the cache, so the load hook must
 * have filled that before the first event.
 */
#include "jni/HttpRequestCallbackAdapter.h"

#include <jni.h>

#include "jni/JClassCache.h"
#include "jni/JDMSItemInfo.h"
#include "jni/JDMSItemInfoConverter.h"
#include "jni/JNIUtil.h"
#include "jni/JString.h"
#include "jni/TessarynJVM.h"
#include "utils/Log.h"

namespace Tessaryn {

namespace dms = mediasharedevice::dms_streaming;
namespace lg = vrx_utils::log;

// Filled by position, so the order here must match the member order of the struct: request,
// completed, failed, progress.
dms::DmsHttpRequestCallbacks g_http_request_callbacks = {
    &JniDmsHttpRequestCallback, &JniDmsFileReceiveCompleted, &JniDmsFileReceiveFailed,
    &JniDmsReceiveProgressUpdated};
dms::DmsRvfSessionCallbacks g_rvf_callbacks = {&JniDmsRvfSessionCreated, &JniDmsRvfSessionClosed};

namespace {

// One String in, a DMSItem out; the lookup fails unless the Java method has exactly these types.
constexpr const char* kRequestSignature =
    "(Ljava/lang/String;)Lcom/zel/android/tessaryn/dms/DMSItem;";
constexpr const char* kTransferSignature = "(Ljava/lang/String;Ljava/lang/String;)V";
// The two J are Java longs, received size and then total size, so the call must pass jlong values.
constexpr const char* kProgressSignature = "(Ljava/lang/String;Ljava/lang/String;JJ)V";
constexpr const char* kNoticeSignature = "()V";

// One call into the host: the thread is attached for the object's life
// and detached (if attached here) on every path out.
class HostCall {
  public:
    // Stops at the first step that fails and leaves method_ null, so ready() alone tells whether
    // environment, class and method were all found.
    HostCall(char const* method, char const* signature)
        : env_(TessarynJVM::getInstance()->getEnv()) {
        if (env_ == nullptr) {
            return;
        }
        // This is the cache's global reference, so the destructor must not delete it.
        class_ = GetJClass(kDmsStreamingClass);
        if (class_ == nullptr) {
            VRX_LOG(lg::DMS, lg::LEVEL_E, "GetJClass( %s) failed!", kDmsStreamingClass);
            return;
        }
        method_ = env_->GetStaticMethodID(class_, method, signature);
        if (method_ == nullptr) {
            // GetStaticMethodID leaves a NoSuchMethodError pending when it finds nothing; it has
            // to go before this thread makes ordinary JNI calls again.
            JNIUtil::clearEnvException(env_);
            VRX_LOG(lg::DMS, lg::LEVEL_E, "env->GetMethodID NULL");
        }
    }
    // Runs after the constructor's early returns too, so getEnv and releaseEnv stay paired.
    ~HostCall() { TessarynJVM::getInstance()->releaseEnv(); }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

    bool ready() const { return method_ != nullptr; }
    JNIEnv* env() const { return env_; }
    jclass clazz() const { return class_; }
    jmethodID method() const { return method_; }

    // After the Java method returned: false when it threw (the exception is
    // described and cleared, and the call counts as failed).
    bool Succeeded(char const* method) const {
        if (JNIUtil::clearEnvException(env_)) {
            VRX_LOG(lg::DMS, lg::LEVEL_E, "DmsStreaming.%s threw an exception; call failed",
                    method);
            return false;
        }
        return true;
    }

  private:
    JNIEnv* env_;
    jclass class_ = nullptr;
    jmethodID method_ = nullptr;
};

// The upload notices: (uri, location, extra...).
template <typename... Extra>
bool CallTransferNotice(char const* method, char const* signature, char const* uri,
                        char const* location, Extra... extra) {
    // Declared before the strings so that it is destroyed after them: the thread is still attached
    // while they are cleaned up.
    HostCall call(method, signature);
    if (!call.ready()) {
        return false;
    }
    JString juri(call.env(), uri);
    if (juri.getJString() == nullptr) {
        VRX_LOG(lg::DMS, lg::LEVEL_E, "uri value is invalid");
        return false;
    }
    JString jlocation(call.env(), location);
    if (jlocation.getJString() == nullptr) {
        VRX_LOG(lg::DMS, lg::LEVEL_E, "filepath value is invalid");
        return false;
    }
    // The extra arguments go through C varargs, so their types must already match the signature:
    // none for kTransferSignature, two jlong for kProgressSignature.
    call.env()->CallStaticVoidMethod(call.clazz(), call.method(), juri.getJString(),
                                     jlocation.getJString(), extra...);
    return call.Succeeded(method);
}

void CallSessionNotice(char const* method) {
    HostCall call(method, kNoticeSignature);
    if (!call.ready()) {
        return;
    }
    call.env()->CallStaticVoidMethod(call.clazz(), call.method());
    // Called for its clearing of a pending exception; the result is dropped, as a session notice
    // has nothing to report back.
    call.Succeeded(method);
}

}  // namespace

dms::dmsitem* JniDmsHttpRequestCallback(char const* path) {
    HostCall call("onRequestReceived", kRequestSignature);
    if (!call.ready()) {
        return nullptr;
    }
    JNIEnv* env = call.env();
    JString jpath(env, path);
    if (jpath.getJString() == nullptr) {
        VRX_LOG(lg::DMS, lg::LEVEL_E, "uri value is invalid");
        return nullptr;
    }
    jobject result = env->CallStaticObjectMethod(call.clazz(), call.method(), jpath.getJString());
    // Tested before the null check below, so that a throw is cleared and logged as such and not
    // taken for a plain null answer.
    if (!call.Succeeded("onRequestReceived")) {
        if (result != nullptr) {
            env->DeleteLocalRef(result);
        }
        return nullptr;
    }
    if (result == nullptr) {
        VRX_LOG(lg::DMS, lg::LEVEL_E,
                "env->CallStaticObjectMethod failed to return DMSItemInfo value");
        return nullptr;
    }
    dms::dmsitem* record = nullptr;
    {
        // The inner block ends the wrapper, which deletes its local class reference while the item
        // is still valid. The record has its own copies of the strings, so it outlives the item.
        JDMSItemInfo item(env, result);
        record = JDMSItemInfoConverter::createCDMSItemInfo(env, item);
    }
    // The wrapper does not own the item; its reference would otherwise
    // stay until the thread detaches, or for ever on a thread already
    // attached.
    env->DeleteLocalRef(result);
    VRX_LOG(lg::DMS, lg::LEVEL_I,
            "[HttpRequestCallbackAdapter][JniDmsHttpRequestCallback]>>>>>>>>>>>>>>>> end "
            "<<<<<<<<<<<<<<<");
    return record;
}

void JniDmsFileReceiveCompleted(char const* uri, char const* location) {
    if (CallTransferNotice("onFileReceiveCompleted", kTransferSignature, uri, location)) {
        VRX_LOG(lg::DMS, lg::LEVEL_I,
                "[HttpRequestCallbackAdapter][JniDmsFileReceiveCompleted]>>>>>>>>>>>>>>>> end "
                "<<<<<<<<<<<<<<<");
    }
}

void JniDmsFileReceiveFailed(char const* uri, char const* location) {
    if (CallTransferNotice("onFileReceiveFailed", kTransferSignature, uri, location)) {
        VRX_LOG(lg::DMS, lg::LEVEL_I,
                "[HttpRequestCallbackAdapter][JniDmsFileReceiveFailed]>>>>>>>>>>>>>>>> end "
                "<<<<<<<<<<<<<<<");
    }
}

void JniDmsReceiveProgressUpdated(char const* uri, char const* location, long long received,
                                  long long total) {
    // Logged before the call, so the sizes appear even when the host method cannot be reached.
    VRX_LOG(lg::DMS, lg::LEVEL_I,
            "[HttpRequestCallbackAdapter][JniDmsReceiveProgressUpdated] Progess, "
            "received_size=[%lld], total_size = [%lld]",
            received, total);
    if (CallTransferNotice("onFileReceiveProgressUpdated", kProgressSignature, uri, location,
                           static_cast<jlong>(received), static_cast<jlong>(total))) {
        VRX_LOG(lg::DMS, lg::LEVEL_I,
                "[HttpRequestCallbackAdapter][JniDmsReceiveProgressUpdated]>>>>>>>>>>>>>>>> end "
                "<<<<<<<<<<<<<<<");
    }
}

void JniDmsRvfSessionCreated() {
    CallSessionNotice("onRvfSessionCreated");
}

void JniDmsRvfSessionClosed() {
    CallSessionNotice("onRvfSessionClosed");
}

}  // namespace Tessaryn
