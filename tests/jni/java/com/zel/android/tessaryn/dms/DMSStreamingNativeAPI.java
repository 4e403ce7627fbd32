package com.zel.android.tessaryn.dms;

/** The media server library's native methods, as the host application declares them. */
public class DMSStreamingNativeAPI {
    public native int InitializeCore();
    public native int TerminateCore();
    public native int StartStreamingServer();
    public native int StopStreamingServer();
    public native int GetStreamingPort(String ip, PortID portHolder);
    public native int SetDownloadUri(String uri, String location, long size);
    public native int StartRvfSessionListener();
    public native int StopRvfSessionListener();
    public native int DoesRvfSessionExist();
    public native void OnStartRecording();
    public native void OnStopRecording();
}
