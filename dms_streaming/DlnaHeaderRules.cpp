#include "dms_streaming/DlnaHeaderRules.h"

#include <string>

#include "dms_streaming/ContentPath.h"
#include "dms_streaming/DmsTypes.h"
#include "utils/Log.h"
#include "utils/StrictNumber.h"
#include "utils/StringUtils.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;

// Keeps a missing header, an unreadable number and a wrong number apart, because the callers treat
// them differently: getCaptionInfo.zel may be any integer, getcontentFeatures.dlna.org only 1.
enum class IntegerHeader { kAbsent, kInvalid, kOne, kOther };

// Reads a header whose value must be an integer; logs a bad conversion.
IntegerHeader ReadIntegerHeader(const DlnaRequest& request, const char* name) {
    std::string_view value;
    if (!FindDlnaHeader(request, name, value)) {
        return IntegerHeader::kAbsent;
    }
    long long number = 0;
    if (!vrx_upnp::utils::ParseDecimal(value.data(), value.size(), number)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Val, can not convert to int");
        return IntegerHeader::kInvalid;
    }
    return number == 1 ? IntegerHeader::kOne : IntegerHeader::kOther;
}

bool HasHeader(const DlnaRequest& request, const char* name) {
    std::string_view ignored;
    return FindDlnaHeader(request, name, ignored);
}

}  // namespace

bool FindDlnaHeader(const DlnaRequest& request, std::string_view name, std::string_view& value) {
    if (name.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_D, "Additional request header or tag name is empty.");
        return false;
    }
    for (const auto& header : request.headers) {
        if (vrx_upnp::utils::StringUtils::EqualsIgnoreCase(header.first.data(), header.first.size(),
                                                           name.data(), name.size())) {
            value = header.second;
            return true;
        }
    }
    return false;
}

bool CheckContentFeatures(const DlnaRequest& request) {
    switch (ReadIntegerHeader(request, kGetContentFeaturesHeader)) {
        case IntegerHeader::kAbsent:
        case IntegerHeader::kOne:
            return true;
        case IntegerHeader::kInvalid:
            return false;
        case IntegerHeader::kOther:
            break;
    }
    VRX_LOG(ADAPTATION, LEVEL_E, "Invalid header getcontentFeatures.dlna.org");
    return false;
}

bool CheckHostField(const DlnaRequest& request) {
    if (request.http_1_1 && !request.has_host) {
        VRX_LOG(ADAPTATION, LEVEL_E, "There is no HOST field, even if it isn't HTTP 1.0 request");
        return false;
    }
    return true;
}

bool CheckTimeSeekRange(const DlnaRequest& request) {
    std::string_view value;
    if (FindDlnaHeader(request, kTimeSeekRangeHeader, value) && !value.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "We doesn't support time based seek!");
        return false;
    }
    return true;
}

bool CheckCaptionInfo(const DlnaRequest& request) {
    IntegerHeader value = ReadIntegerHeader(request, kGetCaptionInfoHeader);
    if (value == IntegerHeader::kOther) {
        // Only an unreadable value refuses the caption field.
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid header getCaptionInfo.zel");
    }
    return value != IntegerHeader::kInvalid;
}

bool CheckEchoedValues(const DlnaRequest& request) {
    std::string_view value;
    if (!FindDlnaHeader(request, kTransferModeHeader, value)) {
        return true;
    }
    if (value.size() > kMaxEchoedValueLength) {
        return false;
    }
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool CheckTransferMode(const DlnaRequest& request, int item_type, int& status) {
    status = 200;
    std::string_view mode;
    if (!FindDlnaHeader(request, kTransferModeHeader, mode)) {
        return true;
    }
    if (mode == kTransferModeStreaming) {
        if (item_type == profile_utils::Item::kImage) {
            status = 406;
        }
    } else if (mode == kTransferModeInteractive) {
        if (item_type != profile_utils::Item::kImage) {
            status = 406;
        }
        if (HasHeader(request, kPlaySpeedHeader) || HasHeader(request, kRealTimeInfoHeader)) {
            status = 400;
        }
    }
    return status == 200;
}

// Stops at the first failure, so the order of the checks picks the status: a request with both a
// bad getcontentFeatures.dlna.org and a time seek gets 400, not 406.
bool ValidateHeader(const DlnaRequest& request, int& status) {
    if (!request.has_uri) {
        VRX_LOG(ADAPTATION, LEVEL_E, "URI not found in header!");
        status = 400;
        return false;
    }
    if (!CheckContentFeatures(request)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "CheckContentFeatures failed!");
        status = 400;
        return false;
    }
    if (!CheckHostField(request)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "CheckHostField failed!");
        status = 400;
        return false;
    }
    if (!CheckEchoedValues(request)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Request value unfit to echo!");
        status = 400;
        return false;
    }
    if (!CheckTimeSeekRange(request)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "CheckTimeSeekRange failed!");
        status = 406;
        return false;
    }
    status = 200;
    return true;
}

bool GetContentFeatures(std::string_view protocol_info, int item_type, std::string_view& value) {
    std::string_view candidate;
    const std::string_view::size_type colon = protocol_info.rfind(':');
    if (!protocol_info.empty() && colon != std::string_view::npos) {
        candidate = protocol_info.substr(colon + 1);
        VRX_LOG(ADAPTATION, LEVEL_D, "protocol_info: %.*s", static_cast<int>(candidate.size()),
                candidate.data());
    } else {
        VRX_LOG(ADAPTATION, LEVEL_D, "no protocol_info");
    }
    const char* fallback = nullptr;
    switch (item_type) {
        case profile_utils::Item::kImage:
            fallback = kDefaultImageFeatures;
            break;
        case profile_utils::Item::kAudio:
            fallback = kDefaultAudioFeatures;
            break;
        case profile_utils::Item::kVideo:
            fallback = kDefaultVideoFeatures;
            break;
        default:
            return false;
    }
    value = candidate.empty() ? fallback : candidate;
    return true;
}

std::string_view GetTransferModeValue(const DlnaRequest& request, std::string_view mime) {
    if (mime.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_D, "Header info or content type is empty.");
        return std::string_view();
    }
    std::string_view mode;
    if (FindDlnaHeader(request, kTransferModeHeader, mode) && !mode.empty()) {
        return mode;
    }
    if (mime.find("image") != std::string_view::npos) {
        return kTransferModeInteractive;
    }
    if (mime.find("video") != std::string_view::npos ||
        mime.find("audio") != std::string_view::npos) {
        return kTransferModeStreaming;
    }
    return kTransferModeInteractive;
}

std::string FormCaptionInfoUrl(const std::string& ip, int port, const std::string& subtitle_uri) {
    std::string path = subtitle_uri;
    if (!path.empty() && path[0] == '/') {
        path.erase(0, 1);
    }
    // The path is the decoded request path; the service decodes the URL
    // again on request.
    std::string url = "http://";
    url += ip;
    url += ':';
    url += std::to_string(port);
    url += '/';
    url += EscapeUrlPath(path);
    return url;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
