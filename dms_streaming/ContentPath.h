#ifndef VRX_DMS_STREAMING_CONTENTPATH_H
#define VRX_DMS_STREAMING_CONTENTPATH_H

#include <string>

#include "dms_streaming/DmsTypes.h"
#include "utils/Export.h"

// Request paths and content-table keys, as pure functions.

namespace mediasharedevice {
namespace dms_streaming {

// Cuts `uri` at the first '?' or '#'. Returns the cut text.
VRX_API std::string CutQueryAndFragment(const std::string& uri);

// Turns an already decoded request target into the content-table key:
// drops one leading '/', or "http://host" and the '/' after it. False (and
// `path` cleared where no '/' follows the host) when nothing is left.
VRX_API bool TrimRequestPath(std::string& path);

// The path a subtitle is served under: `path` up to its last '.', then the
// subtitle file's extension with its dot, or ".srt" without one.
// v/clip.mp4 with /sd/clip.smi gives v/clip.smi.
VRX_API std::string FormSubtitleUri(const std::string& path, const std::string& subtitle_file);

// `path` with every byte but letters, digits, "-._~" and '/' written as
// %XX: fit for a URL and a header line.
VRX_API std::string EscapeUrlPath(const std::string& path);

// Sets `type` to image, audio or video when `mime` begins with that word
// (case-sensitive); leaves it unchanged otherwise.
VRX_API void GetItemTypeFromMime(const std::string& mime, profile_utils::Item::ItemType& type);

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
