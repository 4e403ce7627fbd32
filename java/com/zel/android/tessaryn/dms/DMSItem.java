package com.zel.android.tessaryn.dms;

/**
 * What the application serves for a requested path: its answer to {@link
 * DmsStreaming.Listener#onRequestReceived}. The library reads the four fields by name; it also
 * creates items with the no-argument constructor.
 */
public class DMSItem {
    /** MIME type of the file, e.g. "video/mp4"; sent as the response's Content-Type. */
    public String mime_type;

    /** Path of the file on the device; empty or null serves nothing. */
    public String file_path;

    /** Path of a subtitle file for a video, announced to renderers; null or empty: none. */
    public String subtitle_path;

    /**
     * DLNA protocol info of the item (its fourth field gives contentFeatures.dlna.org); null or
     * empty: the library's default for the MIME type.
     */
    public String protocol_info;

    /** An item with every field null. */
    public DMSItem() {}

    /**
     * An item with the given fields.
     *
     * @param mimeType MIME type of the file
     * @param filePath path of the file on the device
     * @param subtitlePath path of a subtitle file, or null for none
     * @param protocolInfo DLNA protocol info, or null for the default
     */
    public DMSItem(String mimeType, String filePath, String subtitlePath, String protocolInfo) {
        mime_type = mimeType;
        file_path = filePath;
        subtitle_path = subtitlePath;
        protocol_info = protocolInfo;
    }
}
