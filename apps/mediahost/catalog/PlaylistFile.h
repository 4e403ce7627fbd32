#ifndef VRX_APPS_MEDIAHOST_PLAYLISTFILE_H
#define VRX_APPS_MEDIAHOST_PLAYLISTFILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace mediahost {

// An M3U or M3U8 playlist: one entry a line, '#' lines are comments or
// extended information. Entries become request paths of the media folder;
// URLs and paths that lead out of it are skipped.
class PlaylistFile {
  public:
    // Entries kept of one playlist; the rest are left out.
    static constexpr size_t kMaxEntries = 1000;
    // Bytes of a playlist file read; a longer file is read this far.
    static constexpr size_t kMaxBytes = 256 * 1024;

    // ".m3u" or ".m3u8", in any case.
    static bool IsPlaylistName(const std::string& name);

    // The request paths ("/Music/a.mp3") the playlist at request path
    // `playlist_path` names, in order. `media_root` is the media folder's
    // path on disk: absolute entries below it are taken too. Relative
    // entries are resolved against the playlist's folder; '\' counts as '/'.
    static std::vector<std::string> Parse(const std::string& text, const std::string& playlist_path,
                                          const std::string& media_root);
};

}  // namespace mediahost

#endif
