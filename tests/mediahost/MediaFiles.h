#ifndef VRX_TESTS_MEDIASERVER_MEDIAFILES_H
#define VRX_TESTS_MEDIASERVER_MEDIAFILES_H

// A small media folder made with ffmpeg once per test program, and copies
// of it that tests may change.

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// A music library and videos beside the small folder:
//   /Album/cover.jpg (600x400, album art, not a photo)
//   /Album/a.mp3 "One" (track 1/3, disc 1/2, genre, album artist, composer, date)
//   /Album/b.mp3 "Two" (track 3, disc 1), /Album/c.mp3 "Three" (track 1, disc 2,
//   an embedded 400x300 JPEG)
//   /Video/main.mp4 (H.264 Main 3.0 320x240 + AAC), /Video/main.ts (the same in
//   MPEG-TS), /Video/dvd.mpg (MPEG-2 720x576 25 fps + MP2, program stream),
//   /Video/movie.mkv (H.264 + AAC) with /Video/movie.ass, /Video/main.vtt
constexpr const char* kAlbum = "Album A";
constexpr const char* kGenre = "Test Genre";
constexpr const char* kAlbumArtist = "Various & Co";
constexpr const char* kComposer = "A. Composer";

inline bool MakeMusicLibrary(const std::string& dir) {
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
    const std::string tags = std::string("-metadata album='") + kAlbum + "' -metadata genre='" +
                             kGenre + "' -metadata album_artist='" + kAlbumArtist + "' ";
    const std::string a = dir + "/Album", v = dir + "/Video";
    bool ok = ::mkdir(a.c_str(), 0755) == 0 && ::mkdir(v.c_str(), 0755) == 0;
    ok = ok && Run(ff + "-f lavfi -i testsrc=size=600x400 -frames:v 1 '" + a + "/cover.jpg'");
    ok = ok && Run(ff + "-f lavfi -i testsrc=size=400x300 -frames:v 1 '" + a + "/embedded.jpg'");
    ok = ok && Run(ff + tone + "-c:a libmp3lame " + tags +
                   "-metadata title=One -metadata track=1/3 -metadata disc=1/2 -metadata "
                   "composer='" +
                   kComposer + "' -metadata date=2001-05-06 '" + a + "/a.mp3'");
    ok = ok && Run(ff + tone + "-c:a libmp3lame " + tags +
                   "-metadata title=Two -metadata track=3 -metadata disc=1 '" + a + "/b.mp3'");
    ok = ok &&
         Run(ff + tone + "-i '" + a +
             "/embedded.jpg' -map 0:a -map 1:v -c:a libmp3lame -c:v copy -disposition:v "
             "attached_pic -id3v2_version 3 " +
             tags + "-metadata title=Three -metadata track=1 -metadata disc=2/2 '" + a + "/c.mp3'");
    ok = ok && ::unlink((a + "/embedded.jpg").c_str()) == 0;
    const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 ";
    ok = ok && Run(ff + picture + tone +
                   "-c:v libx264 -profile:v main -level 3.0 -pix_fmt yuv420p -c:a aac -ac 2 '" + v +
                   "/main.mp4'");
    ok = ok && Run(ff + "-i '" + v + "/main.mp4' -c copy -f mpegts '" + v + "/main.ts'");
    ok = ok && Run(ff + "-f lavfi -i testsrc=size=720x576:rate=25:duration=1 " + tone +
                   "-c:v mpeg2video -b:v 2M -c:a mp2 -ar 48000 -f vob '" + v + "/dvd.mpg'");
    ok = ok &&
         Run(ff + picture + tone + "-c:v libx264 -pix_fmt yuv420p -c:a aac '" + v + "/movie.mkv'");
    WriteFile(v + "/movie.ass", "[Script Info]\nScriptType: v4.00+\n");
    WriteFile(v + "/main.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n");
    return ok;
}

// A folder filled by `make` under a fresh temporary name; empty if that
// fails. Every such folder is removed at exit.
inline std::string MakeOriginal(const char* prefix, bool (*make)(const std::string&)) {
    static struct Cleanup {
        std::vector<std::string> dirs;
        ~Cleanup() {
            for (const std::string& d : dirs) {
                RemoveTree(d);
            }
        }
    } cleanup;
    std::string d = MakeTempDir(prefix);
    if (d.empty()) {
        return d;
    }
    cleanup.dirs.push_back(d);
    return make(d) ? d : std::string();
}

// The shared originals, made on first use.
inline const std::string& MusicOriginal() {
    static std::string dir = MakeOriginal("vrx_music_src_", &MakeMusicLibrary);
    return dir;
}

// Adds the music library and videos to a media folder made by CopyMediaFolder.
inline bool AddMusicLibrary(const std::string& media) {
    return !MusicOriginal().empty() && Run("cp -a '" + MusicOriginal() + "/.' '" + media + "'");
}

inline const std::string& MediaOriginal() {
    static std::string dir = MakeOriginal("vrx_media_src_", &MakeMediaFolder);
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

#ifdef VRX_TEST_MEDIAPROBE
#include <sys/stat.h>

#include "apps/mediahost/catalog/ProbeHelperPool.h"
#include "tests/support/ProgramCommand.h"

namespace vrx_test {

// The build's probe helper. Under an emulator it runs through it: a
// script of the emulator's command, which the kernel can start.
inline const std::string& TestProbeHelper() {
    static std::string program = [] {
        std::vector<std::string> command = ProgramCommand(VRX_TEST_MEDIAPROBE);
        if (command.size() == 1) {
            return command[0];
        }
        static struct Cleanup {
            std::string dir = MakeTempDir("vrx_probe_cmd_");
            ~Cleanup() { RemoveTree(dir); }
        } cleanup;
        std::string script = "#!/bin/sh\nexec";
        for (const std::string& word : command) {
            script += " '" + word + "'";
        }
        std::string path = cleanup.dir + "/vrx_mediaprobe";
        WriteFile(path, script + " \"$@\"\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }();
    return program;
}

// The catalog looks for its probe helper beside the running program; a
// test program runs from elsewhere in the build tree.
inline const bool kProbeHelperSet =
    (mediahost::ProbeHelperPool::Shared().SetProgram(TestProbeHelper()), true);

}  // namespace vrx_test
#endif

#endif
