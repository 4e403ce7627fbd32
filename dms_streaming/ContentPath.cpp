/*
 * String helpers for content requests: they reduce a request URI to a relative path, derive a
 * subtitle's URI from its media path, percent-encode paths and map a MIME type to an item type.
 * They hold no state and do not touch the file system.
 */
#include "dms_streaming/ContentPath.h"

#include <cctype>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;

constexpr const char* kHttpScheme = "http://";
constexpr const char* kDefaultSubtitleExtension = ".srt";

}  // namespace

std::string CutQueryAndFragment(const std::string& uri) {
    // With neither mark present find_first_of gives npos and the whole URI is kept;
    // "a/b.mp4?x=1#t" becomes "a/b.mp4".
    return uri.substr(0, uri.find_first_of("?#"));
}

bool TrimRequestPath(std::string& path) {
    if (path.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Path is empty.");
        return false;
    }
    if (path[0] == '/') {
        // Removes one slash only, so "//a" becomes "/a".
        path.erase(0, 1);
    } else if (path.compare(0, 7, kHttpScheme) == 0) {
        // 7 is the length of kHttpScheme. The host and port go next, up to and including the first
        // slash. `path` is edited in place and is empty after a false return.
        path.erase(0, 7);
        std::string::size_type slash = path.find('/');
        if (slash == std::string::npos) {
            path.clear();
            return false;
        }
        path.erase(0, slash + 1);
    }
    if (path.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Path is empty.");
        return false;
    }
    return true;
}

// Only a dot in the last path segment starts an extension, so a dotted
// folder name never ends up cut into the subtitle's path.
static std::string::size_type ExtensionDot(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    std::string::size_type slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) {
        return std::string::npos;
    }
    return dot;
}

std::string FormSubtitleUri(const std::string& path, const std::string& subtitle_file) {
    // "a.b/movie.mp4" with "x.smi" gives "a.b/movie.smi"; a subtitle name without an extension
    // gives "a.b/movie.srt".
    std::string uri = path.substr(0, ExtensionDot(path));
    std::string::size_type dot = ExtensionDot(subtitle_file);
    uri += dot == std::string::npos ? std::string(kDefaultSubtitleExtension)
                                    : subtitle_file.substr(dot);
    return uri;
}

std::string EscapeUrlPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and the shift below needs 0 to
    // 255. A space becomes "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // A '%' is escaped too, so pass an unescaped path: "%20" would come out as "%2520".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

void GetItemTypeFromMime(const std::string& mime, profile_utils::Item::ItemType& type) {
    if (mime.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Mime type is empty.");
        // `type` keeps its value here and for an unknown MIME type, so the caller must set it
        // beforehand.
        return;
    }
    std::string head = mime.substr(0, 5);
    if (head == "image") {
        type = profile_utils::Item::kImage;
    } else if (head == "audio") {
        type = profile_utils::Item::kAudio;
    } else if (head == "video") {
        type = profile_utils::Item::kVideo;
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
