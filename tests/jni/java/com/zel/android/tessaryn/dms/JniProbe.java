package com.zel.android.tessaryn.dms;

/** Test-only native methods (libvrx_jni_probe) that drive the bridge's JNI helpers directly. */
public class JniProbe {
    /** JString(env, jstring): the text's bytes as the bridge sees them. */
    public static native byte[] utf8Of(String s);
    /** JString::convertChar2JString of the given bytes. */
    public static native String fromUtf8(byte[] bytes);
    /** getJStringField(from) then setJStringField(to); false when either fails. */
    public static native boolean copyStringField(Object o, String from, String to);
    /** getJIntField of a missing field: the untouched output (4242), -1 if it succeeded, -2 if an exception stayed pending. */
    public static native int missingIntField(Object o);
    /** JObject(env, "no/such/Class") yields a null object and leaves no exception pending. */
    public static native boolean missingClassYieldsNull();
    /** createJDMSItemInfo from a record of these strings (null allowed), detached for Java. */
    public static native DMSItem makeItem(String mime, String path, String subtitle, String protocol);
    /** createCDMSItemInfo: "file|mime|subtitle|protocol" ("<null>" for a null string), or null. */
    public static native String convertItem(DMSItem item);
    /** JPortID::setJPortID. */
    public static native boolean setPort(PortID holder, int port);
    /** Reads the string field n times in one native frame. */
    public static native int readFieldRepeatedly(Object o, String field, int n);
    /**
     * Calls the request callback n times on this (already attached) Java thread: the number of
     * records it gave, or -1 if an exception was left pending.
     */
    public static native int requestOnJavaThread(String path, int n);
    /** Points the live stream at a ring file of the test's own. */
    public static native int setRvfFilePath(String path);
    /** GetAvailableNetworkInterfaces as "name=ip;..." (FreeInterfaceList after), or null on 1. */
    public static native String activeInterfaces();
}
