#ifndef VRX_TESTS_MEDIASERVER_MEDIAFILES_H
#define VRX_TESTS_MEDIASERVER_MEDIAFILES_H

// A small media folder made with ffmpeg once per test program, and copies
// of it that tests may change.

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>

#include "tests/apps/HostHarness.h"

namespace vrx_test {

// Titles and tags that need escaping in XML, and non-ASCII text.
constexpr const char* kSongTitle = "Rock & <Roll> \"Live\"";
constexpr const char* kSongArtist = "Zo\xC3\xAB \xC3\x9Cnicode";
constexpr const char* kSongAlbum = "Tests 'n' Co";

inline bool Run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

// Folder layout:
//   /clip.mp4 (H.264 320x240 + AAC stereo 48 kHz, 2 s), /clip.srt
//   /broken.mp4 (not a media file inside), /notes.txt, /.hidden/x.mp3
//   /Music/song.mp3 (tagged, stereo 44.1 kHz, 3 s), /Music/alpha.mp3 (mono 32 kHz, 1 s)
//   /Photos/photo.jpg (800x600), /Photos/icon.png (16x16)
inline bool MakeMediaFolder(const std::string& dir) {
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    bool ok = ::mkdir((dir + "/Music").c_str(), 0755) == 0 &&
              ::mkdir((dir + "/Photos").c_str(), 0755) == 0 &&
              ::mkdir((dir + "/.hidden").c_str(), 0755) == 0;
    ok = ok && Run(ff +
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p "
                   "-c:a aac -ac 2 -shortest '" +
                   dir + "/clip.mp4'");
    ok = ok && Run(ff +
                   "-f lavfi -i sine=frequency=330:sample_rate=44100 -t 3 -ac 2 -c:a "
                   "libmp3lame -metadata title='" +
                   std::string("Rock & <Roll> \"Live\"") + "' -metadata artist='" + kSongArtist +
                   "' -metadata album=\"" + kSongAlbum + "\" '" + dir + "/Music/song.mp3'");
    ok = ok && Run(ff +
                   "-f lavfi -i sine=frequency=550:sample_rate=32000 -t 1 -ac 1 -c:a "
                   "libmp3lame -metadata title=Alpha '" +
                   dir + "/Music/alpha.mp3'");
    ok = ok &&
         Run(ff + "-f lavfi -i testsrc=size=800x600 -frames:v 1 '" + dir + "/Photos/photo.jpg'");
    ok = ok && Run(ff + "-f lavfi -i testsrc=size=16x16 -frames:v 1 '" + dir + "/Photos/icon.png'");
    ok = ok && Run("cp '" + dir + "/Music/alpha.mp3' '" + dir + "/.hidden/x.mp3'");
    WriteFile(dir + "/clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    WriteFile(dir + "/broken.mp4", RandomBytes(4096, 7));
    WriteFile(dir + "/notes.txt", "not media\n");
    return ok;
}

// The shared original, made on first use; removed at exit.
inline const std::string& MediaOriginal() {
    static std::string dir = [] {
        std::string d = MakeTempDir("vrx_media_src_");
        if (d.empty() || !MakeMediaFolder(d)) {
            return std::string();
        }
        static struct Cleanup {
            std::string dir;
            ~Cleanup() { RemoveTree(dir); }
        } cleanup{d};
        return d;
    }();
    return dir;
}

// A private copy of the original under `parent`/media.
inline std::string CopyMediaFolder(const std::string& parent) {
    std::string media = parent + "/media";
    if (MediaOriginal().empty() || !Run("cp -a '" + MediaOriginal() + "' '" + media + "'")) {
        return std::string();
    }
    return media;
}

inline void SetMtime(const std::string& path, long seconds) {
    struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), tv);
}

}  // namespace vrx_test

#endif
