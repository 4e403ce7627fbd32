package com.zel.android.tessaryn.dms;

/**
 * The media server's calls into the application. The library calls these static methods by name
 * (keep them through a shrinker: tessaryn-rules.pro) on its own native threads, each attached to
 * the virtual machine for the call; they forward to the {@link Listener} the application set with
 * {@link #setListener}, and do nothing (serve nothing) without one.
 *
 * <p>A listener method runs on a thread that also serves other connections: it must answer
 * promptly and must not wait for other library work. From inside one it may call {@link
 * DMSStreamingNativeAPI#GetStreamingPort}, {@link DMSStreamingNativeAPI#SetDownloadUri} and {@link
 * DMSStreamingNativeAPI#DoesRvfSessionExist}, but not the methods that initialise, terminate,
 * start, stop or change listeners: {@code StopStreamingServer} waits for running calls of the
 * listener, so it would wait for itself. An exception thrown by a listener method is printed and
 * cleared by the library, and the call counts as failed.
 */
public final class DmsStreaming {
    /**
     * The application's side of the media server. Every method may be called concurrently from
     * several library threads.
     */
    public interface Listener {
        /**
         * Which file lies behind a requested path. Called on a streaming worker thread for each
         * request of a path the library does not know yet; the request waits for the answer.
         *
         * @param path the decoded request path, beginning with "/"
         * @return the item to serve, or null to answer 404
         */
        DMSItem onRequestReceived(String path);

        /**
         * An upload to a path announced with {@code SetDownloadUri} is stored. Called on a
         * streaming worker thread.
         *
         * @param uri the announced path
         * @param location where the file was written
         */
        default void onFileReceiveCompleted(String uri, String location) {}

        /**
         * An upload failed (connection lost, storage error). Called on a streaming worker
         * thread.
         *
         * @param uri the announced path
         * @param location where the file was being written
         */
        default void onFileReceiveFailed(String uri, String location) {}

        /**
         * Progress of an upload, with growing {@code received}. Called on a streaming worker
         * thread while the upload runs.
         *
         * @param uri the announced path
         * @param location where the file is being written
         * @param received bytes stored so far
         * @param total the size announced with {@code SetDownloadUri}
         */
        default void onFileReceiveProgressUpdated(
                String uri, String location, long received, long total) {}

        /** A client started watching the live recording. Called on a streaming worker thread. */
        default void onRvfSessionCreated() {}

        /**
         * The live-recording session ended, two seconds after its last client left. Called on a
         * short-lived library thread of its own.
         */
        default void onRvfSessionClosed() {}
    }

    private static volatile Listener listener;

    private DmsStreaming() {}

    /**
     * Sets the listener the library's calls go to; null drops them. Call it before {@link
     * DMSStreamingNativeAPI#StartStreamingServer}; a call while requests run takes effect for the
     * calls after it.
     *
     * @param l the new listener, or null
     */
    public static void setListener(Listener l) {
        listener = l;
    }

    /**
     * The listener set last.
     *
     * @return the listener, or null
     */
    public static Listener getListener() {
        return listener;
    }

    /**
     * Called by the library; forwards to {@link Listener#onRequestReceived}.
     *
     * @param path the request path
     * @return the listener's item, or null without a listener
     */
    public static DMSItem onRequestReceived(String path) {
        Listener l = listener;
        return l != null ? l.onRequestReceived(path) : null;
    }

    /**
     * Called by the library; forwards to {@link Listener#onFileReceiveCompleted}.
     *
     * @param uri the announced path
     * @param location where the file was written
     */
    public static void onFileReceiveCompleted(String uri, String location) {
        Listener l = listener;
        if (l != null) {
            l.onFileReceiveCompleted(uri, location);
        }
    }

    /**
     * Called by the library; forwards to {@link Listener#onFileReceiveFailed}.
     *
     * @param uri the announced path
     * @param location where the file was being written
     */
    public static void onFileReceiveFailed(String uri, String location) {
        Listener l = listener;
        if (l != null) {
            l.onFileReceiveFailed(uri, location);
        }
    }

    /**
     * Called by the library; forwards to {@link Listener#onFileReceiveProgressUpdated}.
     *
     * @param uri the announced path
     * @param location where the file is being written
     * @param received bytes stored so far
     * @param total the announced size
     */
    public static void onFileReceiveProgressUpdated(
            String uri, String location, long received, long total) {
        Listener l = listener;
        if (l != null) {
            l.onFileReceiveProgressUpdated(uri, location, received, total);
        }
    }

    /** Called by the library; forwards to {@link Listener#onRvfSessionCreated}. */
    public static void onRvfSessionCreated() {
        Listener l = listener;
        if (l != null) {
            l.onRvfSessionCreated();
        }
    }

    /** Called by the library; forwards to {@link Listener#onRvfSessionClosed}. */
    public static void onRvfSessionClosed() {
        Listener l = listener;
        if (l != null) {
            l.onRvfSessionClosed();
        }
    }
}
