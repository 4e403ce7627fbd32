package com.zel.android.tessaryn.dms;

/** What the host serves for a requested path. */
public class DMSItem {
    public String mime_type;
    public String file_path;
    public String subtitle_path;
    public String protocol_info;

    public DMSItem() {}

    public DMSItem(String mimeType, String filePath, String subtitlePath, String protocolInfo) {
        mime_type = mimeType;
        file_path = filePath;
        subtitle_path = subtitlePath;
        protocol_info = protocolInfo;
    }
}
