#ifndef VRX_DMS_STREAMING_DMSTYPES_H
#define VRX_DMS_STREAMING_DMSTYPES_H

#include <boost/shared_ptr.hpp>
#include <string>
#include "utils/Export.h"

// Plain records shared by the media streaming service, its sessions and the
// host bridge.

namespace mediasharedevice {
namespace profile_utils {

struct VRX_API Item {
    // Kind of a media item; 3 is never produced by this service.
    enum ItemType {
        kImage = 0,
        kAudio = 1,
        kVideo = 2,
        kUnknown = 4,
    };
};

}  // namespace profile_utils

namespace dms_streaming {

// State of an upload, passed to StopTransfer. 2 and 5 are further stopped
// states that refuse more body pieces, like 3.
enum TransferStatus {
    kTransferStarted = 1,
    kTransferStopped = 2,
    kTransferFailed = 3,
    kTransferCompleted = 4,
    kTransferAborted = 5,
};

// What the host answers about a requested path. `file_size` is 0 from the
// host and the declared length for an announced upload.
struct VRX_API FileInfo {
    std::string file_path;
    std::string mime_type;
    std::string subtitle_path;  // physical subtitle file, empty if none
    std::string protocol_info;  // four colon-separated DLNA fields
    long long file_size = 0;
};

// One entry of the content table, keyed by `uri` (the request path without
// its leading '/').
struct VRX_API ContentInfo {
    std::string file_path;
    std::string mime_type;
    int item_type = profile_utils::Item::kUnknown;
    std::string subtitle_uri;  // path the subtitle is served under, or empty
    std::string protocol_info;
    std::string uri;
    long long file_size = 0;
};

using ContentInfoPtr = boost::shared_ptr<ContentInfo>;

// The host's answer record. The record and its strings are allocated with
// malloc by the host side; the service releases them with free after
// copying. `file_path` may be null.
struct VRX_API dmsitem {
    char* file_path;
    char* mime_type;
    char* subtitle_path;
    char* protocol_info;
};

// The fixed live-recording item.
constexpr const char* kRvfUri = "livestream.avi";
constexpr const char* kRvfFilePath = "/mnt/sdcard/Android/data/temp_rvf";
constexpr const char* kRvfMimeType = "video/x-avi";
constexpr const char* kRvfProtocolInfo = "http-get:xxxxxxx";

// The service always listens on this port.
constexpr int kStreamingPort = 12345;

// Result codes of the service.
constexpr int kDmsSuccess = 0;
constexpr int kDmsFailure = 1;
constexpr int kDmsServerNotFound = 1010;
constexpr int kDmsSessionNotRemoved = 1011;
constexpr int kDmsInvalidArgument = 2007;

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
