/*
 * Turns playlist text into request paths, one line at a time. Parse trims each line, drops
 * comments and URLs and passes the rest to Resolve, which works on the text alone and never looks
 * at the disk. An empty path from Resolve means the entry is skipped.
 */
#include "apps/mediahost/catalog/PlaylistFile.h"

#include <algorithm>
#include <cctype>

namespace mediahost {

namespace {

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so each byte goes through
    // unsigned char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// "a/./b/../c" below `base` as one request path; empty when it climbs out
// of the media folder.
std::string Resolve(const std::string& base, const std::string& relative) {
    std::vector<std::string> parts;
    // With base "/Music", the entry "../Video/a.mp4" gives "/Music/../Video/a.mp4" and ends as
    // "/Video/a.mp4"; a second ".." would find `parts` empty and fail.
    std::string all = base + "/" + relative;
    size_t start = 0;
    while (start <= all.size()) {
        size_t slash = all.find('/', start);
        std::string segment = all.substr(start, slash - start);
        if (segment == "..") {
            if (parts.empty()) {
                return std::string();
            }
            parts.pop_back();
        } else if (!segment.empty() && segment != ".") {
            parts.push_back(segment);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        out += "/" + p;
    }
    return out;
}

}  // namespace

bool PlaylistFile::IsPlaylistName(const std::string& name) {
    std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string ext = Lower(name.substr(dot));
    return ext == ".m3u" || ext == ".m3u8";
}

std::vector<std::string> PlaylistFile::Parse(const std::string& text,
                                             const std::string& playlist_path,
                                             const std::string& media_root) {
    std::vector<std::string> entries;
    std::string folder = playlist_path.substr(0, playlist_path.rfind('/'));
    // A byte order mark left in place would hide a leading '#' or '/' from the tests below.
    size_t start = text.compare(0, 3, kUtf8Bom) == 0 ? 3 : 0;
    // Accepted entries count towards the limit, skipped lines do not.
    while (start < text.size() && entries.size() < kMaxEntries) {
        size_t nl = text.find('\n', start);
        std::string line = Trim(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos ||
            line.find("://") != std::string::npos) {
            continue;
        }
        // Done before the test for a leading '/', so "\Music\a.mp3" counts as an absolute path.
        std::replace(line.begin(), line.end(), '\\', '/');
        // With the root "/srv/media", "/srv/media/a.mp3" becomes "/a.mp3"; "/srv/media2/a.mp3"
        // fails the test for '/' after the root and, like other absolute paths outside it, leaves
        // `path` empty.
        std::string path;
        if (line[0] != '/') {
            path = Resolve(folder, line);
        } else if (!media_root.empty() && line.compare(0, media_root.size(), media_root) == 0 &&
                   line.size() > media_root.size() && line[media_root.size()] == '/') {
            path = Resolve("", line.substr(media_root.size()));
        }
        if (!path.empty()) {
            entries.push_back(path);
        }
    }
    return entries;
}

}  // namespace mediahost
