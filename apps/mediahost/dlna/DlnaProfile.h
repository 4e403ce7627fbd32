#ifndef VRX_APPS_MEDIAHOST_DLNAPROFILE_H
#define VRX_APPS_MEDIAHOST_DLNAPROFILE_H

#include <string>
#include <vector>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// DLNA protocolInfo of the items served (DLNA guidelines, 7.4.1.3): the
// media profile where the file meets one, byte-range seeking (OP=01, the
// media endpoint answers Range but refuses TimeSeekRange) and the flags of
// the transfer mode the endpoint answers for the kind of media.
class DlnaProfile {
  public:
    // "DLNA.ORG_PN=MP3" etc., or empty where the file meets no profile.
    static std::string ProfileName(const std::string& mime, const MediaInfo& info);
    // The whole protocolInfo: "http-get:*:MIME:DLNA.ORG_PN=...;DLNA.ORG_OP=01;...".
    // For a file FFmpeg could not read, the host's answer for its type.
    static std::string ProtocolInfo(const std::string& mime, const MediaInfo& info);
    // Source list of GetProtocolInfo: every profile and MIME type served.
    static std::vector<std::string> SourceProtocols();
};

}  // namespace mediahost

#endif
