/*
 * Maps request paths to regular files under one root and describes them for DLNA. Open fixes the
 * canonical root and must succeed first, as Resolve refuses everything while the root is empty.
 * Resolve checks the spelling of the path, lets Canonical follow links and confirm the result is
 * inside, then fills in the MIME type, protocol info and a video's subtitle. List walks the folder
 * itself and skips links instead of following them.
 */
#include "apps/mediahost/catalog/MediaFolder.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

namespace mediahost {

namespace {

// DLNA.ORG_FLAGS: streaming transfer mode for audio and video, interactive
// for pictures; background transfer, connection stalling and DLNA 1.5 for
// both. OP=01 announces byte-range seeking.
constexpr const char* kAvFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr const char* kImageFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00D00000000000000000000000000000";

// Keys are lower case without the dot, the form Extension returns. An ending not listed here is
// served as application/octet-stream.
const std::map<std::string, std::string>& MimeTable() {
    static const std::map<std::string, std::string> table = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},   {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"},  {"mpg", "video/mpeg"},  {"mpeg", "video/mpeg"},
        {"ts", "video/mp2t"},        {"webm", "video/webm"}, {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},   {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},        {"m4a", "audio/mp4"},   {"aac", "audio/aac"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"}, {"png", "image/png"},
        {"gif", "image/gif"},        {"bmp", "image/bmp"},   {"srt", "text/plain"},
        {"smi", "application/smil"}, {"txt", "text/plain"},
    };
    return table;
}

std::string Extension(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    std::string::size_type slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name: "/a.b/clip" has no extension, while
    // "/x/Clip.MP4" gives "mp4".
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) {
        return std::string();
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One spelling per file: "/a/b.mp4", without empty, "." or ".." segments.
// The service keeps an entry for every path it was given for good, so
// accepting "/./a", "/x/../a", "//a" ... would let a client grow that table
// without bound. Clients remove dot segments before sending (RFC 3986 5.2.4).
bool IsPlainPath(const std::string& request_path) {
    if (request_path.size() < 2 || request_path[0] != '/') {
        return false;
    }
    std::string::size_type start = 1;
    for (;;) {
        std::string::size_type end = request_path.find('/', start);
        // For the last segment `end` is npos, and substr cuts the huge length down to what is
        // left. A trailing slash leaves an empty last segment, so "/a/" is refused.
        std::string segment = request_path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace

bool MediaFolder::Open(const std::string& root) {
    char resolved[PATH_MAX];
    struct stat st;
    // Nothing is stored until the checks have passed, so a failed call leaves an earlier root in
    // place.
    if (::realpath(root.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return false;
    }
    root_ = resolved;
    if (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    return true;
}

bool MediaFolder::Canonical(const std::string& path, std::string& out) const {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    // `out` is written even when the answer is false, so callers must look at the result first.
    // With the root "/srv/media", "/srv/media/a.mp4" is inside, but "/srv/media2/a.mp4" and the
    // root itself are not.
    out = resolved;
    // Inside means the folder itself is a proper prefix ending at a '/'.
    std::string prefix = root_ == "/" ? root_ : root_ + "/";
    return out.compare(0, prefix.size(), prefix) == 0 && out.size() > prefix.size();
}

bool MediaFolder::Resolve(const std::string& request_path, MediaEntry& entry) const {
    // A NUL byte would end the C string passed to realpath, so a path with more text after it
    // would name the same file under a second spelling.
    if (root_.empty() || request_path.find('\0') != std::string::npos ||
        !IsPlainPath(request_path)) {
        return false;
    }
    std::string file;
    if (!Canonical(root_ + "/" + request_path, file) || !IsRegularFile(file)) {
        return false;
    }
    entry = MediaEntry();
    entry.file_path = file;
    entry.mime_type = MimeTypeFor(file);
    entry.protocol_info = ProtocolInfoFor(entry.mime_type);
    if (entry.mime_type.compare(0, 6, "video/") == 0) {
        // Cuts off the extension but keeps the dot: "/m/clip.mp4" becomes "/m/clip.", to which
        // "srt" and "smi" are added in turn. A subtitle goes through Canonical too, so a link
        // leading out of the folder is not announced.
        std::string base = file.substr(0, file.size() - Extension(file).size());
        if (base.back() != '.') {
            base += '.';
        }
        for (const char* ext : {"srt", "smi"}) {
            std::string subtitle;
            if (Canonical(base + ext, subtitle) && IsRegularFile(subtitle)) {
                entry.subtitle_path = subtitle;
                break;
            }
        }
    }
    return true;
}

std::vector<std::string> MediaFolder::List(size_t limit) const {
    std::vector<std::string> paths;
    std::function<void(const std::string&, int)> walk = [&](const std::string& rel, int depth) {
        DIR* dir = ::opendir((root_ + rel).c_str());
        if (dir == nullptr) {
            return;
        }
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') {
                continue;
            }
            std::string child = rel + "/" + name;
            struct stat st;
            if (::lstat((root_ + child).c_str(), &st) != 0) {
                continue;
            }
            // The root is depth 0, so files lie at most four folders down. lstat reports a link as
            // a link, which matches neither branch and so cannot cause a loop.
            if (S_ISDIR(st.st_mode) && depth < 4) {
                walk(child, depth + 1);
            } else if (S_ISREG(st.st_mode)) {
                paths.push_back(child);
            }
        }
        ::closedir(dir);
    };
    walk("", 0);
    // Sorted before it is cut, so the limit keeps the first names in order rather than whichever
    // readdir returned first.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > limit) {
        paths.resize(limit);
    }
    return paths;
}

std::string MediaFolder::MimeTypeFor(const std::string& path) {
    auto it = MimeTable().find(Extension(path));
    return it == MimeTable().end() ? "application/octet-stream" : it->second;
}

// The two exact types come first because they carry a profile name in front of the general
// features. Types that are not audio, video or image keep "*": "text/plain" gives
// "http-get:*:text/plain:*".
std::string MediaFolder::ProtocolInfoFor(const std::string& mime_type) {
    std::string features = "*";
    if (mime_type == "audio/mpeg") {
        features = std::string("DLNA.ORG_PN=MP3;") + kAvFeatures;
    } else if (mime_type == "image/jpeg") {
        features = std::string("DLNA.ORG_PN=JPEG_LRG;") + kImageFeatures;
    } else if (mime_type.compare(0, 6, "video/") == 0 || mime_type.compare(0, 6, "audio/") == 0) {
        features = kAvFeatures;
    } else if (mime_type.compare(0, 6, "image/") == 0) {
        features = kImageFeatures;
    }
    return "http-get:*:" + mime_type + ":" + features;
}

}  // namespace mediahost
