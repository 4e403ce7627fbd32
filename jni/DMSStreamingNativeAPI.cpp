#include "jni/DMSStreamingNativeAPI.h"

#include <memory>
#include <string>

#include "dms_streaming/DmsStreamingApi.h"
#include "host_core/HostCoreApi.h"
#include "jni/HttpRequestCallbackAdapter.h"
#include "jni/JClassCache.h"
#include "jni/JPortID.h"
#include "jni/JString.h"
#include "utils/Log.h"

namespace {

namespace dms = mediasharedevice::dms_streaming;
namespace lg = vrx_utils::log;

constexpr jint kJniVersion = JNI_VERSION_1_6;

#define DMS_LOG(...) VRX_LOG(lg::DMS, lg::LEVEL_I, __VA_ARGS__)

// A Java string argument as UTF-8, or null for a null string (the service
// answers a null argument itself).
class StringArgument {
  public:
    // A null string leaves text_ unset, so get() returns null and not "", which keeps the two
    // cases apart for the native call.
    StringArgument(JNIEnv* env, jstring str) {
        if (str != nullptr) {
            text_ = std::make_unique<Tessaryn::JString>(env, str);
        }
    }
    // The pointer belongs to the JString held here, so the StringArgument must outlive every use
    // of it. The callers keep it as a local across the native call.
    char const* get() const { return text_ ? text_->c_str() : nullptr; }

  private:
    std::unique_ptr<Tessaryn::JString> text_;
};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    JNIEnv* env = nullptr;
    // Any return value that is not a JNI version, such as -1 here, makes the VM reject the
    // library, and System.loadLibrary throws in Java.
    if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) {
        return -1;
    }
    if (env == nullptr) {
        DMS_LOG("Get env failed!!!\n");
        return -1;
    }
    // The cache is filled during loading because FindClass then uses the class loader of the code
    // that loads the library. On a thread attached from native code it would find only system
    // classes.
    if (Tessaryn::InitializeJClassArray(env) != 0) {
        VRX_LOG(lg::DMS, lg::LEVEL_E, "Initialize JClass Array failed!");
        return -1;
    }
    if (Tessaryn::GetJClass(Tessaryn::kNativeApiClass) == nullptr) {
        VRX_LOG(lg::DMS, lg::LEVEL_E, "GetJClass( %s ) failed!", Tessaryn::kNativeApiClass);
        return -1;
    }
    // Published only after every check has passed, so a failed load leaves g_jvm untouched.
    Tessaryn::g_jvm = vm;
    DMS_LOG("JNI_OnLoad: Successfully!!!!!!!!\n");
    return kJniVersion;
}

// The virtual machine looks this up by its JNI name only.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* /*reserved*/) {
    DMS_LOG("JNI_OnUnload: JNI_OnUnload");
    JNIEnv* env = nullptr;
    vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (env == nullptr) {
        DMS_LOG("Get env failed!!!\n");
        return;
    }
    Tessaryn::DeleteClass(env);
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_InitializeCore(JNIEnv*, jobject) {
    DMS_LOG("In jni initialize core");
    // The settings' defaults are the bridge's.
    return vrx_upnp::host_core::InitializeCore(vrx_upnp::host_core::CoreSettings())
        .streaming_manager;
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_TerminateCore(JNIEnv*, jobject) {
    DMS_LOG("In jni treminate core");
    return vrx_upnp::host_core::TerminateCore(vrx_upnp::host_core::CoreSettings());
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StartStreamingServer(JNIEnv*, jobject) {
    DMS_LOG("start streaming server jni call");
    int result = dms::StartStreamingServer();
    DMS_LOG("StartStreamingServer result = %d", result);
    // The listener is registered whatever StartStreamingServer returned, and Java gets the start
    // result. The callback object is a global, so the pointer stays valid after this call returns.
    dms::SetRequestReceivedListener(&Tessaryn::g_http_request_callbacks);
    DMS_LOG("SetRequestReceivedListener **********");
    return result;
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StopStreamingServer(JNIEnv*, jobject) {
    DMS_LOG("stop streaming server jni call");
    int result = dms::StopStreamingServer();
    DMS_LOG("StopStreamingServer result = %d", result);
    return result;
}

JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_GetStreamingPort(
    JNIEnv* env, jobject, jstring ip, jobject port_holder) {
    DMS_LOG("In jni getStreaming port core");
    Tessaryn::JPortID holder(env, port_holder);
    StringArgument address(env, ip);
    // The port is written back to the Java holder even when the lookup fails. Starting from 0
    // gives the holder a defined value if GetStreamingPort stores nothing, so callers should test
    // the status first.
    int port = 0;
    int result = dms::GetStreamingPort(address.get(), &port);
    DMS_LOG("GetStreamingPort result = %d", result);
    holder.setJPortID(port);
    DMS_LOG("In jni getStreaming port id = %d", port);
    return result;
}

JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_SetDownloadUri(
    JNIEnv* env, jobject, jstring uri, jstring location, jlong size) {
    DMS_LOG("In jni SetDownloadUri core");
    // Both wrappers live until the function returns, which keeps their text valid throughout
    // SetDownloadUri. Either pointer may be null.
    StringArgument juri(env, uri);
    StringArgument jlocation(env, location);
    int result = dms::SetDownloadUri(juri.get(), jlocation.get(), static_cast<long long>(size));
    DMS_LOG("SetDownloadUri result = %d", result);
    return result;
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StartRvfSessionListener(JNIEnv*, jobject) {
    return dms::SetRvfSessionListener(&Tessaryn::g_rvf_callbacks);
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StopRvfSessionListener(JNIEnv*, jobject) {
    // Passing null takes the place of the callback object registered by StartRvfSessionListener;
    // there is no separate removal call.
    return dms::SetRvfSessionListener(nullptr);
}

JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_DoesRvfSessionExist(JNIEnv*, jobject) {
    DMS_LOG("DoesRvfSessionExist jni call");
    int result = dms::DoesRvfSessionExist();
    DMS_LOG("DoesRvfSessionExist result = %d", result);
    return result;
}

JNIEXPORT void JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_OnStartRecording(JNIEnv*, jobject) {
    DMS_LOG("OnStartRecording jni call");
    // The recording notifications have no status, so Java learns nothing about their outcome.
    dms::OnStartRecording();
}

JNIEXPORT void JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_OnStopRecording(JNIEnv*, jobject) {
    DMS_LOG("OnStoptRecording jni call");
    dms::OnStopRecording();
}

}  // extern "C"
