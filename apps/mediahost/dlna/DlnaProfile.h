#ifndef VRX_APPS_MEDIAHOST_DLNAPROFILE_H
#define VRX_APPS_MEDIAHOST_DLNAPROFILE_H

#include <string>
#include <vector>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// DLNA protocolInfo of the items served (DLNA guidelines, 7.4.1.3): the
// media profile where the file meets one (MP3, AAC_ISO_320, JPEG_*, PNG_LRG;
// AVC_MP4_*, AVC_TS_*_AAC_MULT5_*, MPEG_PS_*, MPEG1 from codec, profile,
// level, picture size, frame rate and bit rate), byte-range seeking (OP=01, the
// media endpoint answers Range but refuses TimeSeekRange) and the flags of
// the transfer mode the endpoint answers for the kind of media.
class DlnaProfile {
  public:
    // "DLNA.ORG_PN=MP3" etc., or empty where the file meets no profile.
    static std::string ProfileName(const std::string& mime, const MediaInfo& info);
    // The whole protocolInfo: "http-get:*:MIME:DLNA.ORG_PN=...;DLNA.ORG_OP=01;...".
    // For a file FFmpeg could not read, the host's answer for its type.
    static std::string ProtocolInfo(const std::string& mime, const MediaInfo& info);
    // A live source: no seeking at all (OP=00), streaming transfer, DLNA 1.5.
    static std::string LiveProtocolInfo(const std::string& mime);
    // Album art thumbnails: JPEG_TN, converted content (CI=1).
    static std::string ThumbnailProtocolInfo();
    // Source list of GetProtocolInfo: every profile and MIME type served.
    static std::vector<std::string> SourceProtocols();
};

}  // namespace mediahost

#endif
