// test-labels: netns
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/apps/HostHarness.h"
#include "tests/apps/ImageProbe.h"
#include "tests/apps/LibupnpPeer.h"
#include "tests/mediahost/MediaFiles.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";
constexpr const char* kPython = "/usr/bin/python3";  // the Debian one, with python3-vlc
constexpr const char* kServerName = "Test & Box";
// The script bounds each of its waits (discovery, each container's
// Browse); this bounds its whole run from here.
constexpr std::chrono::seconds kBrowseLimit(240);
constexpr std::chrono::seconds kProbeLimit(60);
// The DLNA thumbnail size album art is scaled to.
constexpr int kThumbnailSide = 160;

std::string Script() {
    return std::string(VRX_SOURCE_DIR) + "/tests/apps/vlc_browse.py";
}

// What libvlc showed for one item, from the script's lines.
struct Shown {
    int places = 0;
    std::map<std::string, std::string> meta;
    std::vector<std::string> arts;
    std::vector<std::string> subtitles;
};

// The script's "item", "meta", "art" and "slave" lines, by item URL.
std::map<std::string, Shown> ParseShown(const std::string& out) {
    std::map<std::string, Shown> shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, url;
        words >> kind >> url;
        if (kind == "item") {
            words >> shown[url].places;
        } else if (kind == "meta") {
            std::string key, value;
            words >> key;
            std::getline(words >> std::ws, value);
            shown[url].meta[key] = value;
        } else if (kind == "art") {
            std::string art;
            words >> art;
            shown[url].arts.push_back(art);
        } else if (kind == "slave") {
            std::string type, uri;
            words >> type >> uri;
            if (type == "subtitle") {
                shown[url].subtitles.push_back(uri);
            }
        }
    }
    return shown;
}

// The host as a DLNA media server on a device whose only interface is a
// real wlan0; libvlc's UPnP discovery (VLC's own, on libupnp) in the peer
// namespace finds it and walks every container, as VLC's playlist does.
class VlcBrowseNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostProcess::Available()) {
            GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
        }
        VRX_REQUIRE_NETNS();
        if (::access(kPython, X_OK) != 0) {
            GTEST_SKIP() << kPython << " missing";
        }
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(PrepareLibupnpPeer(*bed_, std::string(kPeerIp) + "/24"));
        // libvlc is probed where it will run: a UPnP stack only starts
        // inside a namespace of the test's own.
        ChildResult probe = RunChild(InPeer({kPython, Script(), "probe"}), kProbeLimit);
        if (probe.exit_code == 3) {
            GTEST_SKIP() << "libvlc's UPnP discovery unavailable (python3-vlc, vlc-plugin-base): "
                         << probe.out;
        }
        ASSERT_EQ(0, probe.exit_code) << probe.out;
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        // The host prints the addresses it serves on once: wait for the carrier.
        ASSERT_TRUE(bed_->WaitForWlanCarrier());
        dir_ = MakeTempDir("vrx_vlc_ns_");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(0, ::mkdir((dir_ + "/home").c_str(), 0755));
        media_ = CopyMediaFolder(dir_);
        ASSERT_FALSE(media_.empty()) << "ffmpeg could not make the media files";
        ASSERT_TRUE(AddMusicLibrary(media_)) << "ffmpeg could not make the music files";
        host_ = std::make_unique<HostProcess>();
        ASSERT_TRUE(host_->Start({"--media", media_, "--state", dir_ + "/state", "--interface",
                                  "wlan0", "--name", kServerName},
                                 dir_ + "/host.log",
                                 {"ip", "netns", "exec", bed_->Device().Name()}));
        ASSERT_FALSE(host_->WaitForLine("media server ").empty())
            << ReadFile(dir_ + "/host.log") << host_->Output();
        ASSERT_FALSE(host_->WaitForLine("  device description http://").empty());
    }

    void TearDown() override {
        host_.reset();
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
        bed_.reset();
    }

    std::vector<std::string> InPeer(std::vector<std::string> args) const {
        std::vector<std::string> all = {"ip", "netns", "exec", bed_->Peer().Name()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Fetches `url` from the peer as a player would and checks it is a
    // whole JPEG or PNG picture within the thumbnail size.
    void ExpectThumbnail(const std::string& url, int index) {
        SCOPED_TRACE(url);
        CurlResponse r = Curl(dir_, url, {}, InPeer({}));
        ASSERT_EQ(200, r.status);
        std::string type = r.Get("content-type");
        ASSERT_TRUE(type == "image/jpeg" || type == "image/png") << type;
        std::string file = dir_ + "/art" + std::to_string(index);
        WriteFile(file, r.body);
        ImageProbe image = ProbeImage(file);
        ASSERT_TRUE(image.ok) << image.output;
        EXPECT_EQ(type == "image/jpeg" ? "mjpeg" : "png", image.codec);
        EXPECT_LE(image.width, kThumbnailSide);
        EXPECT_LE(image.height, kThumbnailSide);
        // Decoded whole, with any damage an error.
        ChildResult decode = RunChild(
            {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"},
            std::chrono::seconds(60), true);
        EXPECT_EQ(0, decode.exit_code) << decode.out;
        EXPECT_EQ("", decode.out);
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<HostProcess> host_;
    std::string dir_, media_;
};

TEST_F(VlcBrowseNetnsTest, ShowsArtworkTagsAndSubtitlesOfBrowsedItems) {
    const std::string err = dir_ + "/vlc.err";
    // Its own home, so libvlc's caches and settings stay in the test's folder.
    ChildResult vlc = RunChild(
        InPeer({"env", "-u", "XDG_CONFIG_HOME", "-u", "XDG_CACHE_HOME", "-u", "XDG_DATA_HOME",
                "HOME=" + dir_ + "/home", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + err + "'",
                kPython, Script(), "browse", kServerName}),
        kBrowseLimit);
    ASSERT_EQ(0, vlc.exit_code) << vlc.out << ReadFile(err) << ReadFile(dir_ + "/host.log");
    EXPECT_EQ(0u, vlc.out.find(std::string("server ") + kServerName + "\n")) << vlc.out;
    // The views beside the folder tree are walked too.
    for (const char* view : {"Music", "All", "Artists", "Albums", "Genres", "Videos", "Photos"}) {
        EXPECT_NE(std::string::npos, vlc.out.find(std::string("\ndir ") + view + "\n")) << view;
    }
    std::map<std::string, Shown> shown = ParseShown(vlc.out);
    const std::string base = std::string("http://") + kWlanIp + ":12345";

    // Every media file once, under its URL; a cover file is art, not a
    // photo.
    std::set<std::string> urls;
    for (const auto& item : shown) {
        urls.insert(item.first);
    }
    std::set<std::string> want;
    for (const char* path :
         {"/clip.mp4", "/broken.mp4", "/Music/song.mp3", "/Music/alpha.mp3", "/Photos/photo.jpg",
          "/Photos/icon.png", "/Album/a.mp3", "/Album/b.mp3", "/Album/c.mp3", "/Video/main.mp4",
          "/Video/main.ts", "/Video/dvd.mpg", "/Video/movie.mkv"}) {
        want.insert(base + path);
    }
    EXPECT_EQ(want, urls) << vlc.out;

    // Artwork: the album's tracks (a cover file beside two, an embedded
    // picture in one), the photos and the readable videos; the same URL in
    // every container the item is listed in.
    struct Art {
        const char* path;
        bool has_art;
    };
    const Art arts[] = {
        {"/Album/a.mp3", true},     {"/Album/b.mp3", true},      {"/Album/c.mp3", true},
        {"/Music/song.mp3", false}, {"/Music/alpha.mp3", false}, {"/Photos/photo.jpg", true},
        {"/Photos/icon.png", true}, {"/clip.mp4", true},         {"/Video/main.mp4", true},
        {"/Video/main.ts", true},   {"/Video/dvd.mpg", true},    {"/Video/movie.mkv", true},
        {"/broken.mp4", false},
    };
    std::set<std::string> art_urls;
    for (const Art& a : arts) {
        SCOPED_TRACE(a.path);
        const Shown& item = shown[base + a.path];
        if (!a.has_art) {
            EXPECT_TRUE(item.arts.empty()) << vlc.out;
            continue;
        }
        EXPECT_EQ(1u, item.arts.size()) << vlc.out;
        if (item.arts.size() != 1) {
            continue;
        }
        EXPECT_EQ(0u, item.arts[0].find(base + "/.albumart/")) << item.arts[0];
        art_urls.insert(item.arts[0]);
    }
    int index = 0;
    for (const std::string& url : art_urls) {
        ExpectThumbnail(url, ++index);
    }

    // The music's tags, in every view the track is listed in (folder,
    // All, its artist, album and genre).
    struct Track {
        const char* path;
        const char* title;
        const char* number;
    };
    for (const Track& t : {Track{"/Album/a.mp3", "One", "1"}, Track{"/Album/b.mp3", "Two", "3"},
                           Track{"/Album/c.mp3", "Three", "1"}}) {
        SCOPED_TRACE(t.path);
        Shown& item = shown[base + t.path];
        EXPECT_EQ(5, item.places);
        EXPECT_EQ(t.title, item.meta["Title"]);
        EXPECT_EQ(t.number, item.meta["TrackNumber"]);
        EXPECT_EQ(kGenre, item.meta["Genre"]);
        EXPECT_EQ(kAlbum, item.meta["Album"]);
    }
    EXPECT_EQ("2001-05-06", shown[base + "/Album/a.mp3"].meta["Date"]);

    // Subtitles beside a video, offered as its slaves; a video without
    // any offers none.
    struct Subtitle {
        const char* video;
        const char* subtitle;  // empty: none
    };
    for (const Subtitle& s :
         {Subtitle{"/clip.mp4", "/clip.srt"}, Subtitle{"/Video/movie.mkv", "/Video/movie.ass"},
          Subtitle{"/Video/main.mp4", "/Video/main.vtt"},
          Subtitle{"/Video/main.ts", "/Video/main.vtt"}, Subtitle{"/Video/dvd.mpg", ""}}) {
        SCOPED_TRACE(s.video);
        std::vector<std::string> want_subtitles;
        if (*s.subtitle != '\0') {
            want_subtitles.push_back(base + s.subtitle);
        }
        EXPECT_EQ(want_subtitles, shown[base + s.video].subtitles) << vlc.out;
    }
    EXPECT_EQ(0, host_->Stop());
}

}  // namespace
}  // namespace vrx_test
