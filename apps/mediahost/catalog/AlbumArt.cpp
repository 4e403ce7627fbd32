/*
 * Keeps a folder of JPEG thumbnails, each named by a hash of what it was made from. The From
 * methods turn a picture, an image file or a video into a key and a helper request; Make returns
 * the file already there or asks the helper and writes one. Resolve goes the other way, from a
 * request path to a file, and Prune deletes what the caller no longer uses. The fixed name shape,
 * 16 hex digits and the ending, is what Resolve and Prune recognise thumbnails by.
 */
#include "apps/mediahost/catalog/AlbumArt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "apps/mediahost/catalog/ProbeFields.h"
#include "apps/mediahost/catalog/ProbeHelperPool.h"

namespace mediahost {

namespace {

constexpr size_t kKeyDigits = 16;
constexpr const char* kExtension = ".jpg";

// FNV-1a, 64 bits: names thumbnails after their source, not a security
// boundary (the folder is ours, the names are only looked up).
std::string Key(const std::string& data) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : data) {
        h = (h ^ c) * 1099511628211ull;
    }
    static const char* digits = "0123456789abcdef";
    std::string key(kKeyDigits, '0');
    // The lowest four bits go last and leading zeros stay, so a key has 16 digits whatever the
    // hash; Prune and Resolve compare lengths and count on that.
    for (size_t i = 0; i < kKeyDigits; ++i) {
        key[kKeyDigits - 1 - i] = digits[(h >> (4 * i)) & 0xF];
    }
    return key;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes `data` to `path` through a temporary name: a reader never sees a
// part, and two makers of the same thumbnail both leave a whole one.
bool WriteWhole(const std::string& path, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep the names of concurrent writers apart. The temporary
    // file sits beside its target because rename cannot cross file systems.
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.good()) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The "video\n" prefix keeps a frame's key apart from the "file\n" key of the same signature, so
// neither is served for the other.
std::string AlbumArt::FromVideo(const std::string& path, const std::string& signature) const {
    return folder_.empty() ? std::string()
                           : Make(Key("video\n" + signature), ProbeFields::FrameRequest(path));
}

// The stem must match in full after lower-casing: "Cover.JPG" gives 1 and "front.png" 4, but
// "cover.old.jpg" has the stem "cover.old" and gives 0.
int AlbumArt::CoverRank(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string::size_type dot = lower.rfind('.');
    if (dot == std::string::npos) {
        return 0;
    }
    std::string ext = lower.substr(dot + 1);
    if (ext != "jpg" && ext != "jpeg" && ext != "png") {
        return 0;
    }
    std::string stem = lower.substr(0, dot);
    const char* names[] = {"cover", "folder", "album", "front"};
    for (int i = 0; i < 4; ++i) {
        if (stem == names[i]) {
            return i + 1;
        }
    }
    return 0;
}

// Succeeds only if the call went through, the answer could be read and it says that a picture was
// made; the three are tested in that order.
bool AlbumArt::Ask(const ProbeMessage::Fields& request, std::string& jpeg,
                   const ProbeCancel* cancel) {
    ProbeMessage::Fields answer;
    bool made = false;
    return ProbeHelperPool::Shared().Call(request, answer, cancel) &&
           ProbeFields::ReadImageAnswer(answer, made, jpeg) && made;
}

// Static, so it has neither a folder nor a cancel object: nothing is stored, and the call cannot
// be cancelled from here.
bool AlbumArt::Thumbnail(const std::string& picture, std::string& jpeg) {
    jpeg.clear();
    return !picture.empty() && Ask(ProbeFields::StillRequest(picture), jpeg, nullptr);
}

std::string AlbumArt::Make(const std::string& key, const ProbeMessage::Fields& request) const {
    std::string name = key + kExtension;
    std::string path = folder_ + "/" + name;
    // An existing file is taken as it is. That is right because the key covers the content or the
    // signature, so a changed source asks for another name.
    if (Exists(path)) {
        return name;
    }
    std::string jpeg;
    if (!Ask(request, jpeg, cancel_)) {
        return std::string();
    }
    ::mkdir(folder_.c_str(), 0700);
    return WriteWhole(path, jpeg) ? name : std::string();
}

// The key is made from the picture's bytes, so tracks carrying the same embedded picture share one
// file.
std::string AlbumArt::FromPicture(const std::string& picture) const {
    return picture.empty() || folder_.empty()
               ? std::string()
               : Make(Key(picture), ProbeFields::StillRequest(picture));
}

std::string AlbumArt::FromFile(const std::string& path, const std::string& signature) const {
    return folder_.empty() ? std::string()
                           : Make(Key("file\n" + signature), ProbeFields::ImageRequest(path));
}

int AlbumArt::Prune(const std::set<std::string>& keep) const {
    std::vector<std::string> names;
    if (DIR* d = folder_.empty() ? nullptr : ::opendir(folder_.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // Temporary files of a maker still at work are left alone.
            if (name.size() == kKeyDigits + std::strlen(kExtension) &&
                name.compare(kKeyDigits, std::string::npos, kExtension) == 0 &&
                keep.count(name) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    int removed = 0;
    // Deleted only after the listing is closed, so the folder does not change while it is being
    // read.
    for (const std::string& name : names) {
        removed += ::unlink((folder_ + "/" + name).c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

bool AlbumArt::Resolve(const std::string& request_path, std::string& file) const {
    const std::string prefix = kRequestPrefix;
    const std::string ext = kExtension;
    if (folder_.empty() || request_path.size() != prefix.size() + kKeyDigits + ext.size() ||
        request_path.compare(0, prefix.size(), prefix) != 0 ||
        request_path.compare(prefix.size() + kKeyDigits, ext.size(), ext) != 0) {
        return false;
    }
    // Digits and lower-case a to f only, as Key writes them. This also keeps '/' and '.' out of
    // the name, so the path cannot leave the folder.
    for (size_t i = prefix.size(); i < prefix.size() + kKeyDigits; ++i) {
        char c = request_path[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    std::string path = folder_ + "/" + request_path.substr(prefix.size());
    if (!Exists(path)) {
        return false;
    }
    file = path;
    return true;
}

}  // namespace mediahost
