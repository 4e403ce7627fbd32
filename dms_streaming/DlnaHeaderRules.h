#ifndef VRX_DMS_STREAMING_DLNAHEADERRULES_H
#define VRX_DMS_STREAMING_DLNAHEADERRULES_H

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include "utils/Export.h"

// The DLNA request checks and response field values of a GET/HEAD answer,
// as pure functions of a plain view of the request head.

namespace mediasharedevice {
namespace dms_streaming {

constexpr const char* kGetContentFeaturesHeader = "getcontentFeatures.dlna.org";
constexpr const char* kContentFeaturesHeader = "contentFeatures.dlna.org";
constexpr const char* kTransferModeHeader = "transferMode.dlna.org";
constexpr const char* kTimeSeekRangeHeader = "TimeSeekRange.dlna.org";
constexpr const char* kPlaySpeedHeader = "PlaySpeed.dlna.org";
constexpr const char* kRealTimeInfoHeader = "realTimeInfo.dlna.org";
constexpr const char* kGetCaptionInfoHeader = "getCaptionInfo.zel";
constexpr const char* kCaptionInfoHeader = "CaptionInfo.zel";
constexpr const char* kRangeHeader = "Range";
constexpr const char* kTransferModeStreaming = "Streaming";
constexpr const char* kTransferModeInteractive = "Interactive";

constexpr const char* kDefaultImageFeatures =
    "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="
    "01500000000000000000000000000000";
constexpr const char* kDefaultAudioFeatures =
    "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="
    "01500000000000000000000000000000";
constexpr const char* kDefaultVideoFeatures =
    "DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="
    "01500000000000000000000000000000";

// What the checks read of a request head. `headers` are the headers that
// have no field of their own, in arrival order; an empty value stands for
// a header sent without one. The names and values are views: the texts
// they show (the request record) must outlive the request.
struct VRX_API DlnaRequest {
    bool has_uri = false;
    bool http_1_1 = true;
    bool has_host = false;
    // Held inline up to kInlineHeaders: no allocation for a usual request.
    static constexpr std::size_t kInlineHeaders = 8;
    boost::container::small_vector<std::pair<std::string_view, std::string_view>, kInlineHeaders>
        headers;
};

// First header whose name equals `name` ignoring ASCII case; `value` shows
// the request's text. False (and a log line) for an empty name.
VRX_API bool FindDlnaHeader(const DlnaRequest& request, std::string_view name,
                            std::string_view& value);

// Each true when the request passes that check.
VRX_API bool CheckContentFeatures(const DlnaRequest& request);  // absent or exactly 1
VRX_API bool CheckHostField(const DlnaRequest& request);        // Host present for HTTP/1.1
VRX_API bool CheckTimeSeekRange(const DlnaRequest& request);    // no non-empty time seek
VRX_API bool CheckCaptionInfo(const DlnaRequest& request);      // absent or an integer
// Request values copied into the response head (transferMode.dlna.org)
// hold no control byte but HTAB and at most kMaxEchoedValueLength bytes:
// a CR or LF would end our header line and start one of the client's.
VRX_API bool CheckEchoedValues(const DlnaRequest& request);

constexpr size_t kMaxEchoedValueLength = 64;

// Sets `status` to 200, or 406 for Streaming of an image or Interactive of
// anything else, or 400 for Interactive with PlaySpeed or realTimeInfo.
// True when `status` stays 200.
VRX_API bool CheckTransferMode(const DlnaRequest& request, int item_type, int& status);

// The checks in order; the first failure decides: 400 no URI, 400 bad
// getcontentFeatures, 400 missing Host, 400 unsafe echoed value, 406 time
// seek. 200 and true else.
VRX_API bool ValidateHeader(const DlnaRequest& request, int& status);

// The contentFeatures.dlna.org value for an item: the text after the last
// ':' of `protocol_info` (a view into it), or the type's default. False
// for a type other than image, audio or video (no field then).
VRX_API bool GetContentFeatures(std::string_view protocol_info, int item_type,
                                std::string_view& value);

// The transferMode.dlna.org value: the request's (a view into it), else
// by MIME type. Empty when `mime` is empty (no field then).
VRX_API std::string_view GetTransferModeValue(const DlnaRequest& request, std::string_view mime);

// "http://ip:port/subtitle_uri" with one leading '/' of the URI dropped and
// every byte but letters, digits, "-._~" and '/' percent-escaped.
VRX_API std::string FormCaptionInfoUrl(const std::string& ip, int port,
                                       const std::string& subtitle_uri);

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
