package com.zel.android.tessaryn.dms;

/**
 * The media server library's native methods (libvrxcore.so). Load the library first, with {@code
 * System.loadLibrary("vrxcore")}: loading fails unless this class, {@link DMSItem}, {@link PortID}
 * and {@link DmsStreaming} are present under their names (keep them through a shrinker:
 * tessaryn-rules.pro).
 *
 * <p>Order: {@link #InitializeCore}, {@link #StartStreamingServer} (with the listeners), ..., {@link
 * #StopStreamingServer}, {@link #TerminateCore}. The methods run on the calling application thread;
 * initialise, terminate, start, stop and the listener switches are made from one thread at a time,
 * never from inside a {@link DmsStreaming} callback. Results are the library's codes, 0 for
 * success. The media server listens on port 12345 on the interfaces "wlan0" and "p2p-wlan0-0".
 */
public class DMSStreamingNativeAPI {
    /**
     * Sets up logging (tag "VRX_DMS"), the network layer, the interface monitor and the streaming
     * layer. Call once before anything else, from any application thread.
     *
     * @return 0, or the streaming layer's code
     */
    public native int InitializeCore();

    /**
     * Ends the streaming layer, the interface monitor and the network layer; their threads are
     * gone when it returns. Call after {@link #StopStreamingServer}, not from a callback.
     *
     * @return 0, or the network layer's code
     */
    public native int TerminateCore();

    /**
     * Starts the media server on every active selected interface (and later on each that comes
     * up) and installs the request listener, so {@link DmsStreaming} starts to be called. A second
     * call installs the listener again. Not from a callback.
     *
     * @return 0, or 1 when the server could not be started
     */
    public native int StartStreamingServer();

    /**
     * Stops the media server and its sessions. Waits for {@link DmsStreaming} calls still running,
     * so it must not be called from one; once it returns there are no more calls.
     *
     * @return 0, or the streaming layer's code
     */
    public native int StopStreamingServer();

    /**
     * The port the media server listens on at an interface address. Any application thread; also
     * from inside a callback.
     *
     * @param ip the interface's IPv4 address, e.g. "192.168.49.1"
     * @param portHolder receives the port, 0 when none
     * @return 0; 1 before {@link #StartStreamingServer}; 2007 for a null address; else the
     *     streaming layer's code
     */
    public native int GetStreamingPort(String ip, PortID portHolder);

    /**
     * Announces an upload: a POST to {@code uri} is stored at {@code location}, reported through
     * {@link DmsStreaming.Listener#onFileReceiveProgressUpdated} and then {@code
     * onFileReceiveCompleted} or {@code onFileReceiveFailed}. Any application thread; also from
     * inside a callback.
     *
     * @param uri the request path, beginning with "/"
     * @param location the file to write
     * @param size the announced size in bytes
     * @return 0; 1 before {@link #StartStreamingServer}, for a null argument, or when the path
     *     cannot be registered
     */
    public native int SetDownloadUri(String uri, String location, long size);

    /**
     * Sends the live-recording notices ({@link DmsStreaming.Listener#onRvfSessionCreated}, {@code
     * onRvfSessionClosed}) to {@link DmsStreaming}. Not from a callback.
     *
     * @return 0
     */
    public native int StartRvfSessionListener();

    /**
     * Stops the live-recording notices. Not from a callback.
     *
     * @return 0
     */
    public native int StopRvfSessionListener();

    /**
     * Whether a client is watching the live recording. Any application thread; also from inside a
     * callback.
     *
     * @return 1 while a live-recording session exists, else 0
     */
    public native int DoesRvfSessionExist();

    /** The recorder started writing the live ring file; clients may now watch it. */
    public native void OnStartRecording();

    /** The recorder stopped; the live stream ends. */
    public native void OnStopRecording();
}
