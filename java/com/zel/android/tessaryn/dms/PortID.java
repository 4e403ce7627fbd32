package com.zel.android.tessaryn.dms;

/** Holder that {@link DMSStreamingNativeAPI#GetStreamingPort} fills; the library writes the field by name. */
public class PortID {
    /** The port the media server listens on, or 0 when there is none. */
    public int port_number;
}
