package com.zel.android.tessaryn.dms;

/** Filled by GetStreamingPort. */
public class PortID {
    public int port_number;
}
