package com.zel.android.tessaryn.dms;

import java.util.Map;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.LinkedBlockingQueue;

/**
 * The test host's listener behind the shipped DmsStreaming: answers requests from a table, throws
 * for paths under /throw/, and records every call with the calling thread.
 */
public final class TestHost implements DmsStreaming.Listener {
    /** One callback as observed. */
    public static final class Event {
        public final String name;
        public final String[] args;
        public final Thread thread;

        Event(String name, String... args) {
            this.name = name;
            this.args = args;
            this.thread = Thread.currentThread();
        }

        @Override
        public String toString() {
            return name + String.join(",", args) + " on " + thread.getName();
        }
    }

    public static final Map<String, DMSItem> items = new ConcurrentHashMap<>();
    public static final BlockingQueue<Event> events = new LinkedBlockingQueue<>();

    @Override
    public DMSItem onRequestReceived(String path) {
        events.add(new Event("onRequestReceived", path));
        if (path.startsWith("/throw/")) {
            throw new IllegalStateException("test host refuses " + path);
        }
        return items.get(path);
    }

    @Override
    public void onFileReceiveCompleted(String uri, String location) {
        events.add(new Event("onFileReceiveCompleted", uri, location));
    }

    @Override
    public void onFileReceiveFailed(String uri, String location) {
        events.add(new Event("onFileReceiveFailed", uri, location));
    }

    @Override
    public void onFileReceiveProgressUpdated(
            String uri, String location, long received, long total) {
        events.add(
                new Event(
                        "onFileReceiveProgressUpdated",
                        uri,
                        location,
                        Long.toString(received),
                        Long.toString(total)));
    }

    @Override
    public void onRvfSessionCreated() {
        events.add(new Event("onRvfSessionCreated"));
    }

    @Override
    public void onRvfSessionClosed() {
        events.add(new Event("onRvfSessionClosed"));
    }
}
