// test-labels: netns
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "tests/apps/HostHarness.h"
#include "tests/apps/ImageProbe.h"
#include "tests/mediahost/MediaFiles.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

// SetUp gives these to the two ends of the link in one /24, so the namespaces reach each other
// without a route.
constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";
constexpr const char* kPython = "/usr/bin/python3";  // the Debian one, with GUPnP's bindings

std::string ControlPoint() {
    return std::string(VRX_SOURCE_DIR) + "/tests/apps/dlna_control_point.py";
}

// A child whose stdout is read line by line (the subscribing control
// point); killed and reaped on destruction.
class LineChild {
  public:
    // True means only that the fork worked. If the program can't be executed, the child exits with
    // 127, its end of the pipe closes, and WaitForLine returns an empty string.
    bool Start(const std::vector<std::string>& args) {
        int fds[2];
        // Close-on-exec keeps the original descriptors out of the new program; the copies dup2
        // makes on 1 and 2 don't carry the flag and stay open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        // Built before the fork, so that the child only has to call dup2, execvp and _exit. The
        // pointers refer to the strings in `args`, which outlive the fork.
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(null_fd, 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(null_fd);
        ::close(fds[1]);
        // The parent has closed its write end by now; with it open, read would never report end of
        // file after the child exits.
        fd_ = fds[0];
        return pid_ > 0;
    }
    // SIGKILL can't be caught or ignored, so the waitpid after it doesn't hang on a child that is
    // still subscribed.
    ~LineChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The next line beginning with `prefix`, or empty after `limit`.
    std::string WaitForLine(const std::string& prefix, std::chrono::seconds limit) {
        // One deadline covers the whole call, so a child that keeps printing other lines can't
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string::size_type nl;
            // Complete lines already buffered are used up before polling, because one read may
            // bring several and poll knows nothing of them. With "a\nSystemUpdateID 5\nSys"
            // buffered, "a" is dropped, the second line is returned and "Sys" stays for the next
            // call. Lines that don't match are lost to later calls.
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    return line;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return std::string();
            }
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of file or a read error ends the wait; an unfinished last line is not returned.
            if (n <= 0) {
                return std::string();
            }
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// The host as a DLNA media server on a device whose only interface is a
// real wlan0; a GUPnP control point, ffprobe and curl in the peer
// namespace find it, browse it and play what it lists, album art and
// subtitles included. A live recording is announced (its ring never
// filled: only its item is checked).
class DlnaServerNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostProcess::Available()) {
            GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
        }
        VRX_REQUIRE_NETNS();
        // The import runs in a child of the same interpreter that later runs the control point.
        // require_version raises when the typelib is absent, which shows as a nonzero exit code.
        if (::access(kPython, X_OK) != 0 ||
            RunChild({kPython, "-c", "import gi; gi.require_version('GUPnP', '1.6')"}).exit_code !=
                0) {
            GTEST_SKIP() << "GUPnP's Python bindings (python3-gi, gir1.2-gupnp-1.6) missing";
        }
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(bed_->PeerUp(std::string(kPeerIp) + "/24"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        // The host prints the addresses it serves on once: wait for the carrier.
        ASSERT_TRUE(bed_->WaitForWlanCarrier());
        dir_ = MakeTempDir("vrx_dlna_ns_");
        ASSERT_FALSE(dir_.empty());
        media_ = CopyMediaFolder(dir_);
        ASSERT_FALSE(media_.empty()) << "ffmpeg could not make the media files";
        ASSERT_TRUE(AddMusicLibrary(media_)) << "ffmpeg could not make the music files";
        // A playlist of three files, and one named that is not there.
        ASSERT_EQ(0, ::mkdir((media_ + "/Lists").c_str(), 0755));
        WriteFile(media_ + "/Lists/mix.m3u",
                  "#EXTM3U\n../Album/b.mp3\n../Album/a.mp3\n../clip.mp4\n../nowhere.mp3\n");
        StartHost();
    }

    // Also runs after a skip or a failed SetUp, so each member may still be empty. The host goes
    // first: it uses files in dir_ and runs inside the namespace that bed_ owns.
    void TearDown() override {
        host_.reset();
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
        bed_.reset();
    }

    // Called by SetUp and again by the restart test. The state folder is the same each time, which
    // is what lets a second host recognise the files. The "&" in the name checks escaping on the
    // way to the clients.
    void StartHost() {
        host_ = std::make_unique<HostProcess>();
        ASSERT_TRUE(host_->Start({"--media", media_, "--state", dir_ + "/state", "--interface",
                                  "wlan0", "--name", "Test & Box", "--live", dir_ + "/ring"},
                                 dir_ + "/host.log",
                                 {"ip", "netns", "exec", bed_->Device().Name()}));
        // Kept in a member because the restart test reads the file counts from it.
        server_line_ = host_->WaitForLine("media server ");
        ASSERT_FALSE(server_line_.empty()) << ReadFile(dir_ + "/host.log") << host_->Output();
        std::string::size_type u = server_line_.find("uuid:");
        ASSERT_NE(std::string::npos, u);
        // The search for the closing colon starts 5 characters in, past the one in "uuid:" itself.
        // From "uuid:1-2: 14 files" this takes "uuid:1-2".
        udn_ = server_line_.substr(u, server_line_.find(':', u + 5) - u);
        std::string desc = host_->WaitForLine("  device description http://");
        EXPECT_EQ(std::string("  device description http://") + kWlanIp +
                      ":49152/MediaServer/DeviceDescription.xml",
                  desc);
    }

    // Prefixes a command so that it runs in the peer namespace and its traffic crosses the link to
    // wlan0.
    std::vector<std::string> InPeer(std::vector<std::string> args) const {
        std::vector<std::string> all = {"ip", "netns", "exec", bed_->Peer().Name()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<HostProcess> host_;
    std::string dir_, media_, udn_, server_line_;
};

TEST_F(DlnaServerNetnsTest, AControlPointBrowsesToEveryFileAndEachResourcePlays) {
    // A single browse run supplies the output that most checks below search, and the URLs that are
    // then fetched.
    ChildResult cp =
        RunChild(InPeer({kPython, ControlPoint(), "browse", udn_}), std::chrono::seconds(90));
    ASSERT_EQ(0, cp.exit_code) << cp.out << ReadFile(dir_ + "/host.log");
    EXPECT_NE(std::string::npos, cp.out.find("found Test & Box\n"));
    EXPECT_NE(std::string::npos, cp.out.find("containers 5\n")) << cp.out;
    // Each view beside the folder tree lists every item of its kind once.
    EXPECT_NE(std::string::npos, cp.out.find("rootviews music videos photos\n")) << cp.out;
    // The first numbers agree with the URLs wanted below: 5 music files, 6 videos and 2 photos,
    // which with the live item make 14. The artists entry stops after its count, so its verdict
    // rests on the "mismatch" check below.
    for (const char* view :
         {"view music.all 5 0 match", "view music.artists 5 ", "view music.albums 5 3 match",
          "view music.genres 5 2 match", "view videos 6 0 match", "view photos 2 1 match"}) {
        EXPECT_NE(std::string::npos, cp.out.find(view)) << view << "\n" << cp.out;
    }
    EXPECT_NE(std::string::npos, cp.out.find("playlist mix 3 match\n")) << cp.out;
    EXPECT_EQ(std::string::npos, cp.out.find("mismatch")) << cp.out;
    // Faults: 701 for an unknown ObjectID, 402 for a bad BrowseFlag.
    EXPECT_NE(std::string::npos, cp.out.find("faults 701 402\n")) << cp.out;

    std::istringstream lines(cp.out);
    std::string line;
    std::vector<std::string> urls;
    // Media is served on this port, while the descriptions come from port 49152.
    std::string base = std::string("http://") + kWlanIp + ":12345";
    while (std::getline(lines, line)) {
        if (line.compare(0, 5, "item ") == 0) {
            // The URL is the last field, so spaces earlier in the line do no harm.
            urls.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    std::vector<std::string> want = {"/clip.mp4",        "/broken.mp4",       "/Music/song.mp3",
                                     "/Music/alpha.mp3", "/Photos/photo.jpg", "/Photos/icon.png",
                                     "/Album/a.mp3",     "/Album/b.mp3",      "/Album/c.mp3",
                                     "/Video/main.mp4",  "/Video/main.ts",    "/Video/dvd.mpg",
                                     "/Video/movie.mkv", "/livestream.avi"};
    // Equal sizes plus every wanted URL found means the lists hold the same entries, as the wanted
    // ones are all different: an extra or repeated item fails here.
    EXPECT_EQ(want.size(), urls.size()) << cp.out;
    for (const std::string& w : want) {
        EXPECT_NE(urls.end(), std::find(urls.begin(), urls.end(), base + w)) << w;
    }
    // Position 0 means the output begins with these two lines, so the live recording has to be the
    // first item listed.
    EXPECT_EQ(0u, cp.out.find("found Test & Box\nitem object.item.videoItem " + base +
                              "/livestream.avi\n"))
        << cp.out;
    // Subtitles with the types clients take; tags of the music.
    for (const std::string& line :
         {"extra " + base + "/clip.srt", "res http-get:*:text/srt:* " + base + "/clip.srt",
          "res http-get:*:text/x-ssa:* " + base + "/Video/movie.ass",
          "res http-get:*:text/vtt:* " + base + "/Video/main.vtt",
          std::string("track One|1|Test Genre|Various & Co|A. Composer|2001-05-06"),
          std::string("search One|Two|Three")}) {
        // The added newline ties the match to the end of the line, so a longer URL or an extra tag
        // doesn't pass.
        EXPECT_NE(std::string::npos, cp.out.find(line + "\n")) << line << "\n" << cp.out;
    }
    // Without a date tag: the file's time.
    EXPECT_NE(std::string::npos, cp.out.find("track Three|1|Test Genre|Various & Co||2")) << cp.out;
    EXPECT_EQ(std::string::npos, cp.out.find("cover.jpg")) << cp.out;

    // Every album art URL gives a JPEG thumbnail within 160x160.
    std::vector<std::string> in_peer = {"ip", "netns", "exec", bed_->Peer().Name()};
    std::istringstream art_lines(cp.out);
    // Numbers the thumbnail files and is checked after the loop, which would otherwise pass with
    // no art line at all.
    int arts = 0;
    while (std::getline(art_lines, line)) {
        if (line.compare(0, 4, "art ") != 0) {
            continue;
        }
        ++arts;
        SCOPED_TRACE(line);
        EXPECT_EQ(0u, line.find("art JPEG_TN " + base + "/.albumart/"));
        CurlResponse r = Curl(dir_, line.substr(line.rfind(' ') + 1),
                              {"-H", "getcontentFeatures.dlna.org: 1"}, in_peer);
        ASSERT_EQ(200, r.status);
        // A missing header is compared as an empty string, so the test reports it instead of
        // dereferencing the end iterator.
        EXPECT_EQ("image/jpeg",
                  r.headers.count("content-type") ? r.headers.find("content-type")->second : "");
        EXPECT_NE(
            std::string::npos,
            r.headers.count("contentfeatures.dlna.org")
                ? r.headers.find("contentfeatures.dlna.org")->second.find("DLNA.ORG_PN=JPEG_TN")
                : std::string::npos);
        std::string file = dir_ + "/art" + std::to_string(arts) + ".jpg";
        // Written to disk because the probe takes a path; it then judges the picture itself,
        // whatever the headers claim.
        WriteFile(file, r.body);
        ImageProbe image = ProbeImage(file);
        ASSERT_TRUE(image.ok) << image.output;
        EXPECT_EQ("mjpeg", image.codec);
        EXPECT_LE(image.width, 160);
        EXPECT_LE(image.height, 160);
    }
    // Of the 13 media files, broken.mp4 and two of the five music files have no art.
    EXPECT_EQ(10, arts) << cp.out;  // three tracks, two photos, five readable videos

    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        if (url.find("broken") != std::string::npos ||
            url.find("livestream") != std::string::npos) {
            continue;  // listed, but not a media file inside; the live ring is never filled
        }
        // The folder decides the probe: photos have no audio packet to seek to, so for them a
        // printed stream width is enough.
        bool image = url.find("/Photos/") != std::string::npos;
        // Audio and video: seek half a second in and read one audio packet
        // (the clip's only key frame is its first, so video would go back).
        std::vector<std::string> probe = {"ffprobe", "-v", "error"};
        if (!image) {
            probe.insert(probe.end(), {"-select_streams", "a", "-read_intervals", "0.5%+#1",
                                       "-show_entries", "packet=pts_time", "-of", "csv=p=0"});
        } else {
            probe.insert(probe.end(), {"-show_entries", "stream=width", "-of", "csv=p=0"});
        }
        probe.push_back(url);
        // Run from the peer, so ffprobe reads over HTTP like any other client on the network.
        ChildResult r = RunChild(InPeer(probe), std::chrono::seconds(60));
        ASSERT_EQ(0, r.exit_code) << r.out;
        ASSERT_FALSE(r.out.empty());
        if (!image) {
            // The packet may start somewhat before the half second asked for, hence 0.3. stod
            // reads the first number and ignores what follows it.
            EXPECT_GE(std::stod(r.out), 0.3) << r.out;
        }
    }
    // What the device folder holds is served: description, both service
    // descriptions and the icons.
    std::string upnp = std::string("http://") + kWlanIp + ":49152/MediaServer/";
    // `contains` is a fragment the body must hold. For the icons it is "PNG", which stands in the
    // signature of every PNG file right after its first byte.
    struct Served {
        const char* path;
        const char* contains;
    };
    // The name must be escaped in the XML, while the control point above printed it with a plain
    // "&" after parsing.
    const Served served[] = {
        {"DeviceDescription.xml", "<friendlyName>Test &amp; Box</friendlyName>"},
        {"ContentDirectory.xml", "<name>Browse</name>"},
        {"ConnectionManager.xml", "<name>GetProtocolInfo</name>"},
        {"icon48.png", "PNG"},
        {"icon120.png", "PNG"},
    };
    for (const Served& s : served) {
        SCOPED_TRACE(s.path);
        CurlResponse r = Curl(dir_, upnp + s.path, {}, in_peer);
        EXPECT_EQ(200, r.status);
        EXPECT_NE(std::string::npos, r.body.find(s.contains));
    }
    CurlResponse sub = Curl(dir_, base + "/clip.srt", {}, in_peer);
    EXPECT_EQ(200, sub.status);
    // Byte for byte the file on disk, so the subtitle is passed on without conversion.
    EXPECT_EQ(ReadFile(media_ + "/clip.srt"), sub.body);
}

// Changes the media folder while a control point is subscribed and compares the values of two
// successive events.
TEST_F(DlnaServerNetnsTest, AFileAddedDuringASubscriptionRaisesSystemUpdateId) {
    LineChild cp;
    ASSERT_TRUE(cp.Start(InPeer({kPython, ControlPoint(), "subscribe", udn_, "90"})));
    // The value before the change has to be in hand before the file is copied; otherwise the first
    // event might already include it and there would be nothing to compare.
    std::string initial = cp.WaitForLine("SystemUpdateID ", std::chrono::seconds(60));
    ASSERT_FALSE(initial.empty()) << ReadFile(dir_ + "/host.log");
    // "SystemUpdateID " is 15 characters long, so the number starts at index 15.
    unsigned long before = std::stoul(initial.substr(15));

    ASSERT_TRUE(
        vrx_test::Run("cp '" + media_ + "/Music/alpha.mp3' '" + media_ + "/Music/added.mp3'"));
    // The first line was removed from the buffer when it was returned, so this waits for a later
    // event.
    std::string next = cp.WaitForLine("SystemUpdateID ", std::chrono::seconds(60));
    ASSERT_FALSE(next.empty()) << ReadFile(dir_ + "/host.log");
    // Any increase counts, since the copy may be noticed in more than one step.
    EXPECT_GT(std::stoul(next.substr(15)), before);
}

TEST_F(DlnaServerNetnsTest, ARestartKeepsTheUdnAndProbesNothingAgain) {
    // Copied, because StartHost overwrites udn_ and server_line_.
    std::string udn = udn_;
    EXPECT_NE(std::string::npos, server_line_.find(": 14 files read, 0 unchanged")) << server_line_;
    // The first host has to be gone before the next starts, as both use the same ports and state
    // folder.
    ASSERT_EQ(0, host_->Stop());
    StartHost();
    EXPECT_EQ(udn, udn_);
    // All 14 files move from "read" to "unchanged": the second host took them from the saved
    // state, and none was lost.
    EXPECT_NE(std::string::npos, server_line_.find(": 0 files read, 14 unchanged, 0 gone"))
        << server_line_;
}

}  // namespace
}  // namespace vrx_test
