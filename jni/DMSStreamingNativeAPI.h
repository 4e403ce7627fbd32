#ifndef VRX_JNI_DMSSTREAMINGNATIVEAPI_H
#define VRX_JNI_DMSSTREAMINGNATIVEAPI_H

#include <jni.h>

// The native methods of "com/zel/android/tessaryn/dms/DMSStreamingNativeAPI"
// and the load hooks, exported under their JNI names. The host loads the
// library (JNI_OnLoad caches the four host classes; a missing one fails the
// load), calls InitializeCore before StartStreamingServer, and ends with
// StopStreamingServer and then TerminateCore. Java strings are converted
// as UTF-8 (see JString); a null string reaches the service as null.

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
// The virtual machine calls this when the library's class loader goes.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved);

// Log levels and tag, network layer, interfaces "wlan0" and "p2p-wlan0-0",
// interface monitor, streaming manager: the streaming manager's result.
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_InitializeCore(JNIEnv*, jobject);
// Streaming manager, interface monitor, network layer: the last result.
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_TerminateCore(JNIEnv*, jobject);
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StartStreamingServer(JNIEnv*, jobject);
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StopStreamingServer(JNIEnv*, jobject);
// Writes the port (0 when none) into the PortID's port_number.
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_GetStreamingPort(
    JNIEnv*, jobject, jstring ip, jobject port_holder);
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_SetDownloadUri(
    JNIEnv*, jobject, jstring uri, jstring location, jlong size);
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StartRvfSessionListener(JNIEnv*, jobject);
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_StopRvfSessionListener(JNIEnv*, jobject);
JNIEXPORT jint JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_DoesRvfSessionExist(JNIEnv*, jobject);
JNIEXPORT void JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_OnStartRecording(JNIEnv*, jobject);
JNIEXPORT void JNICALL
Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_OnStopRecording(JNIEnv*, jobject);

}  // extern "C"

#endif
