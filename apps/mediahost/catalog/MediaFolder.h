#ifndef VRX_APPS_MEDIAHOST_MEDIAFOLDER_H
#define VRX_APPS_MEDIAHOST_MEDIAFOLDER_H

#include <string>
#include <vector>

namespace mediahost {

// What the host answers for one request path.
struct MediaEntry {
    std::string file_path;  // canonical, inside the folder
    std::string mime_type;
    std::string subtitle_path;  // same base name, .srt or .smi; empty if none
    std::string protocol_info;  // "http-get:*:MIME:FEATURES"
};

// Maps request paths to regular files under one folder. A path that
// resolves outside it (through "..", percent escapes already decoded by the
// service, or symbolic links) is refused, as is anything but a regular file
// and any spelling with empty, "." or ".." segments.
class MediaFolder {
  public:
    // False when `root` is not an existing folder.
    bool Open(const std::string& root);
    const std::string& Root() const { return root_; }

    // `request_path` as the service passes it ("/clip.mp4").
    bool Resolve(const std::string& request_path, MediaEntry& entry) const;

    // Request paths of the regular files, sorted, at most `limit`.
    std::vector<std::string> List(size_t limit) const;

    static std::string MimeTypeFor(const std::string& path);
    static std::string ProtocolInfoFor(const std::string& mime_type);

  private:
    bool Canonical(const std::string& path, std::string& out) const;

    std::string root_;  // canonical, no trailing '/'
};

}  // namespace mediahost

#endif
