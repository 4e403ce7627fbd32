// test-labels: netns
#include "tests/apps/HostHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/mediahost/MediaFiles.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";
constexpr int kDescriptionPort = 49152;
// The framework tries this many ports from kDescriptionPort on.
constexpr int kDescriptionPortTries = 100;
constexpr int kSsdpPort = 1900;
constexpr const char* kCds = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Sockets bound in a namespace, closed on destruction: a real program
// holding the ports.
class HeldPorts {
  public:
    ~HeldPorts() {
        for (int fd : fds_) {
            ::close(fd);
        }
    }
    // TCP listeners on `ip`:`first`.. (`count` ports), or one UDP socket on
    // 0.0.0.0:`first` without SO_REUSEADDR, made inside `ns`.
    bool Hold(const NetNamespace& ns, int type, const char* ip, int first, int count = 1) {
        bool ok = true;
        bool ran = ns.RunInside([&] {
            for (int port = first; port < first + count && ok; ++port) {
                int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                ::inet_pton(AF_INET, ip, &a.sin_addr);
                ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     (type != SOCK_STREAM || ::listen(fd, 1) == 0);
                if (fd >= 0) {
                    fds_.push_back(fd);
                }
            }
        });
        return ran && ok;
    }

  private:
    std::vector<int> fds_;
};

// A write lease on a file: whoever opens it blocks until Release, and the
// lease holder sees that open as a lease break. It marks the moment a
// program starts reading the file, without any timing.
class FileLease {
  public:
    explicit FileLease(const std::string& path) {
        ::signal(SIGIO, SIG_IGN);  // the break's notice; Broken() asks instead
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~FileLease() { Release(); }
    bool Held() const { return held_; }
    // Waits, bounded, until someone opens the file.
    bool WaitForBreak(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (::fcntl(fd_, F_GETLEASE) == F_WRLCK) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void Release() {
        if (fd_ >= 0) {
            ::fcntl(fd_, F_SETLEASE, F_UNLCK);
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool held_ = false;
};

ChildResult RunInNamespace(const NetNamespace& ns, const std::vector<std::string>& prefix,
                           const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns.Name()};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    for (const std::string& word : ProgramCommand(HostProcess::Binary())) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, std::chrono::seconds(60), true);
}

std::string Version() {
    std::vector<std::string> argv = ProgramCommand(HostProcess::Binary());
    argv.push_back("--version");
    std::string out = RunChild(argv, std::chrono::seconds(30)).out;
    std::string::size_type space = out.rfind(' ');
    return space == std::string::npos ? std::string()
                                      : out.substr(space + 1, out.size() - space - 2);
}

// The host with --listen all on a device whose only interface is a real
// wlan0, fetched from a peer on the other end of the link.
class MediaHostNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostProcess::Available()) {
            GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
        }
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(bed_->PeerUp(std::string(kPeerIp) + "/24"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        // The host prints the addresses it serves on once: wait for the carrier.
        ASSERT_TRUE(bed_->WaitForWlanCarrier());
        ASSERT_TRUE(bed_->Device().Ip("link set lo up").ok());
        dir_ = MakeTempDir("vrx_mediahost_ns_");
        ASSERT_EQ(0, ::mkdir((dir_ + "/media").c_str(), 0755));
        clip_ = RandomBytes(3 * 1024 * 1024, 9);
        WriteFile(dir_ + "/media/clip.mp4", clip_);
    }

    void TearDown() override {
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
        bed_.reset();
    }

    std::vector<std::string> InPeer() const { return {"ip", "netns", "exec", bed_->Peer().Name()}; }
    std::vector<std::string> InDevice() const {
        return {"ip", "netns", "exec", bed_->Device().Name()};
    }
    // The media server on wlan0 with its state in `state`.
    std::vector<std::string> ServerArgs(const std::string& state) const {
        return {"--media", dir_ + "/media", "--interface", "wlan0", "--state", dir_ + "/" + state};
    }
    std::string Log() const { return ReadFile(dir_ + "/host.log"); }

    std::unique_ptr<WlanTestbed> bed_;
    std::string dir_;
    std::string clip_;
};

TEST_F(MediaHostNetnsTest, ServesOnWlan0AndFollowsIt) {
    HostProcess host;
    ASSERT_TRUE(
        host.Start({"--media", dir_ + "/media", "--listen", "all", "--state", dir_ + "/state"},
                   dir_ + "/host.log", {"ip", "netns", "exec", bed_->Device().Name()}));
    std::string line = host.WaitForLine(std::string("serving http://") + kWlanIp + ":");
    ASSERT_FALSE(line.empty()) << ReadFile(dir_ + "/host.log") << host.Output();
    EXPECT_NE(std::string::npos, line.find("(wlan0)"));
    std::string base = line.substr(8, line.find('/', 15) - 8);

    // Loopback is served too, and said so (before the last start line).
    std::string port = base.substr(base.rfind(':'));
    ASSERT_FALSE(host.WaitForLine("press Ctrl-C").empty());
    EXPECT_NE(std::string::npos, host.Output().find("serving http://127.0.0.1" + port + "/ (lo)"));
    CurlResponse local = Curl(dir_, "http://127.0.0.1" + port + "/clip.mp4", {},
                              {"ip", "netns", "exec", bed_->Device().Name()});
    EXPECT_EQ(200, local.status);

    CurlResponse r = Curl(dir_, base + "/clip.mp4", {}, InPeer());
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(r.body == clip_);
    // A client that says it closes gets the same bytes (its connection is
    // closed right after them, without the lingering drain).
    CurlResponse closing = Curl(dir_, base + "/clip.mp4", {"-H", "Connection: close"}, InPeer());
    EXPECT_EQ(200, closing.status);
    EXPECT_TRUE(closing.body == clip_);
    CurlResponse range = Curl(dir_, base + "/clip.mp4", {"-H", "Range: bytes=-5"}, InPeer());
    EXPECT_EQ(206, range.status);
    EXPECT_EQ(clip_.substr(clip_.size() - 5), range.body);

    // A new address: only a server started anew on it can answer there.
    ASSERT_TRUE(bed_->WlanChangeAddress(std::string(kWlanIp) + "/24", "10.77.0.3/24"));
    std::string moved = "http://10.77.0.3" + base.substr(base.rfind(':'));
    bool back = false;
    for (int attempt = 0; attempt < 40 && !back; ++attempt) {
        CurlResponse again =
            Curl(dir_, moved + "/clip.mp4", {"--connect-timeout", "1", "-I"}, InPeer());
        back = again.status == 200;
        if (!back) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    EXPECT_TRUE(back) << ReadFile(dir_ + "/host.log") << host.Output();
    // Each address is printed as it stops and starts being served.
    EXPECT_FALSE(host.WaitForLine("serving http://10.77.0.3" + port + "/ (wlan0)").empty());
    EXPECT_NE(std::string::npos,
              host.Output().find(std::string("stopped serving http://") + kWlanIp + port))
        << host.Output();
    EXPECT_EQ(0, host.Stop());
}

// 49152 taken: the framework binds a later port, and the printed URL is
// that one, the description behind it naming the program's version.
TEST_F(MediaHostNetnsTest, DescriptionUrlCarriesThePortReallyBound) {
    HeldPorts held;
    ASSERT_TRUE(held.Hold(bed_->Device(), SOCK_STREAM, kWlanIp, kDescriptionPort));
    HostProcess host;
    ASSERT_TRUE(host.Start(ServerArgs("state"), dir_ + "/host.log", InDevice()));
    const std::string prefix = std::string("  device description http://") + kWlanIp + ":";
    std::string line = host.WaitForLine(prefix);
    ASSERT_FALSE(line.empty()) << Log() << host.Output();
    int port = std::atoi(line.c_str() + prefix.size());
    EXPECT_GT(port, kDescriptionPort);
    CurlResponse r = Curl(dir_, line.substr(std::strlen("  device description ")), {}, InPeer());
    EXPECT_EQ(200, r.status);
    std::string version = Version();
    ASSERT_FALSE(version.empty());
    EXPECT_NE(std::string::npos, r.body.find("<modelNumber>" + version + "</modelNumber>"))
        << r.body;
    ASSERT_FALSE(host.WaitForLine("press Ctrl-C").empty());
    EXPECT_EQ(0, host.Stop());
    // Not a terminal: no progress, one summary line, and where the state is.
    const std::string& out = host.Output();
    EXPECT_EQ(std::string::npos, out.find("indexing")) << out;
    EXPECT_NE(std::string::npos, out.find("\nstate folder " + dir_ + "/state\n")) << out;
    EXPECT_NE(std::string::npos, out.find("media server \"")) << out;
}

// With 49152 and every port after it the framework would try taken, the
// device cannot be described to anyone: an error and exit status 1.
TEST_F(MediaHostNetnsTest, NoDescriptionPortIsAnError) {
    HeldPorts held;
    ASSERT_TRUE(
        held.Hold(bed_->Device(), SOCK_STREAM, kWlanIp, kDescriptionPort, kDescriptionPortTries));
    ChildResult r = RunInNamespace(bed_->Device(), {}, ServerArgs("state"));
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("vrx_mediahost: cannot serve the device description"))
        << r.out;
}

// Another program holding UDP 1900 unshared: searches cannot reach us,
// said plainly; announcements still go out, so the server runs on.
TEST_F(MediaHostNetnsTest, SsdpPortHeldByAnotherProgramIsSaid) {
    HeldPorts held;
    ASSERT_TRUE(held.Hold(bed_->Device(), SOCK_DGRAM, "0.0.0.0", kSsdpPort));
    HostProcess host;
    ASSERT_TRUE(host.Start(ServerArgs("state"), dir_ + "/host.log", InDevice()));
    ASSERT_FALSE(host.WaitForLine("press Ctrl-C").empty()) << Log() << host.Output();
    EXPECT_NE(std::string::npos,
              Log().find("vrx_mediahost: UDP port 1900 is held by another program"))
        << Log();
    EXPECT_EQ(0, host.Stop());
}

// One program per state folder: the second names the first's pid.
TEST_F(MediaHostNetnsTest, SecondInstanceOnTheSameStateRefuses) {
    HostProcess first;
    ASSERT_TRUE(first.Start(ServerArgs("state"), dir_ + "/host.log", InDevice()));
    ASSERT_FALSE(first.WaitForLine("press Ctrl-C").empty()) << Log() << first.Output();
    ChildResult second = RunInNamespace(bed_->Device(), {}, ServerArgs("state"));
    EXPECT_EQ(1, second.exit_code);
    EXPECT_NE(std::string::npos,
              second.out.find("state folder " + dir_ + "/state is in use by process " +
                              std::to_string(first.Pid())))
        << second.out;
    EXPECT_EQ(std::string::npos, second.out.find("media server \"")) << second.out;
    EXPECT_EQ(0, first.Stop());
}

TEST_F(MediaHostNetnsTest, ReadOnlyStateFolderIsAnError) {
    ASSERT_EQ(0, ::chmod(dir_.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir_ + "/state").c_str(), 0755));
    std::vector<std::string> as_other;
    if (::getuid() == 0) {
        as_other = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    } else {
        ASSERT_EQ(0, ::chmod((dir_ + "/state").c_str(), 0555));
    }
    ChildResult r = RunInNamespace(bed_->Device(), as_other, ServerArgs("state"));
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cannot write to " + dir_ + "/state")) << r.out;
}

// A stop signal while a file is being read: the program stops without
// waiting for that file or indexing the rest, keeps what it read, and the
// next start goes on.
TEST_F(MediaHostNetnsTest, StopSignalsDuringIndexingKeepTheIndex) {
    constexpr int kLaterFiles = 20;
    // The folder's own files are read before its subfolders.
    WriteFile(dir_ + "/media/first.mp3", "not really audio");
    ASSERT_EQ(0, ::mkdir((dir_ + "/media/later").c_str(), 0755));
    for (int i = 0; i < kLaterFiles; ++i) {
        WriteFile(dir_ + "/media/later/t" + std::to_string(i) + ".mp3", "x");
    }
    // clip.mp4 (made by SetUp) and first.mp3 are the folder's own files.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string state = "state" + std::to_string(signal);
        FileLease lease(dir_ + "/media/first.mp3");
        ASSERT_TRUE(lease.Held()) << "file leases unavailable: " << std::strerror(errno);
        HostProcess host;
        ASSERT_TRUE(host.Start(ServerArgs(state), dir_ + "/host.log", InDevice()));
        ASSERT_TRUE(lease.WaitForBreak()) << Log() << host.Output();
        ASSERT_EQ(0, ::kill(host.Pid(), signal));
        // Held until the host has ended: the helper's open of first.mp3
        // stays blocked, and the stop must not wait for it.
        EXPECT_EQ(0, host.Wait());
        lease.Release();
        const std::string& out = host.Output();
        // The stop cuts the read of first.mp3 short (its helper is
        // killed, the file left for the next start); clip.mp4 is read
        // unless the stop came first.
        const std::string stopped = "indexing stopped: ";
        std::string::size_type at = out.find(stopped);
        ASSERT_NE(std::string::npos, at) << out << Log();
        int read = std::atoi(out.c_str() + at + stopped.size());
        EXPECT_TRUE(read == 0 || read == 1) << out;
        EXPECT_NE(std::string::npos,
                  out.find(" files read, 0 unchanged; the next start goes on\nstopping\nstopped\n"))
            << out;
        EXPECT_EQ(std::string::npos, out.find("press Ctrl-C")) << out;

        // The next start reads only what was left.
        HostProcess again;
        ASSERT_TRUE(again.Start(ServerArgs(state), dir_ + "/host.log", InDevice()));
        std::string summary = again.WaitForLine("media server \"");
        EXPECT_NE(std::string::npos,
                  summary.find(": " + std::to_string(kLaterFiles + 2 - read) + " files read, " +
                               std::to_string(read) + " unchanged, 0 gone"))
            << summary << again.Output();
        ASSERT_FALSE(again.WaitForLine("press Ctrl-C").empty());
        EXPECT_EQ(0, again.Stop(std::chrono::seconds(30), signal));
    }
}

// On a terminal the first index shows its progress on one redrawn line.
TEST_F(MediaHostNetnsTest, ProgressOnATerminal) {
    if (RunChild({"sh", "-c", "command -v python3"}).exit_code != 0) {
        GTEST_SKIP() << "python3 is needed for a pseudo-terminal";
    }
    std::vector<std::string> on_terminal = InDevice();
    for (const char* word :
         {"python3", "-c", "import pty, sys; sys.exit(pty.spawn(sys.argv[1:]) >> 8)"}) {
        on_terminal.push_back(word);
    }
    HostProcess host;
    ASSERT_TRUE(host.Start(ServerArgs("state"), dir_ + "/host.log", on_terminal));
    ASSERT_FALSE(host.WaitForLine("press Ctrl-C").empty()) << Log() << host.Output();
    EXPECT_NE(std::string::npos, host.Output().find("\r\033[Kindexing: 1 files read of 1 found"))
        << host.Output();
    // The program is the terminal's child: stop it by the pid it locked with.
    std::string pid = ReadFile(dir_ + "/state/mediahost.pid");
    ASSERT_EQ(0, ::kill(std::atoi(pid.c_str()), SIGTERM));
    EXPECT_EQ(0, host.Wait());
    EXPECT_NE(std::string::npos, host.Output().find("stopped")) << host.Output();
}

// The host program copied into a folder of its own, so that the probe
// helper it finds beside itself is the one each test puts there.
class MediaHostProbeTest : public MediaHostNetnsTest {
  protected:
    void SetUp() override {
        MediaHostNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(MediaOriginal().empty()) << "ffmpeg could not make the media files";
        ASSERT_EQ(0, ::mkdir((dir_ + "/bin").c_str(), 0755));
        ASSERT_TRUE(
            vrx_test::Run("cp '" + MediaOriginal() + "/Music/song.mp3' '" + dir_ + "/media/'"));
        ASSERT_TRUE(vrx_test::Run("cp '" + HostProcess::Binary() + "' '" + dir_ + "/bin/'"));
    }

    // The build's probe helper, beside the build's host.
    static std::string BuiltHelper() {
        std::string host = HostProcess::Binary();
        return host.substr(0, host.rfind('/') + 1) + "vrx_mediaprobe";
    }
    // The helper beside the copied host: `script`, or the build's when empty.
    void PutHelper(const std::string& script) {
        std::string path = dir_ + "/bin/vrx_mediaprobe";
        ::unlink(path.c_str());
        if (script.empty()) {
            ASSERT_TRUE(vrx_test::Run("cp '" + BuiltHelper() + "' '" + path + "'"));
        } else {
            WriteFile(path, script);
            ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
        }
    }

    // Starts the copied host with a fresh state `state`; from the peer,
    // fetches song.mp3 and browses the root. "song served\n" (or "song not
    // served\n") and the Browse answer.
    std::string BrowseRoot(const std::string& state) {
        HostProcess host;
        host.SetBinary(dir_ + "/bin/vrx_mediahost");
        if (!host.Start(
                {"--media", dir_ + "/media", "--interface", "wlan0", "--state", dir_ + "/" + state},
                dir_ + "/host.log", {"ip", "netns", "exec", bed_->Device().Name()})) {
            return "cannot start";
        }
        std::string line = host.WaitForLine("  device description http://");
        std::string::size_type at = line.find("http://");
        if (at == std::string::npos || host.WaitForLine("press Ctrl-C").empty()) {
            return "not serving: " + host.Output() + ReadFile(dir_ + "/host.log");
        }
        std::string description_url = line.substr(at);
        std::string base = description_url.substr(0, description_url.find('/', 7));
        CurlResponse d = Curl(dir_, description_url, {}, InPeer());
        std::smatch m;
        std::regex control(std::string("<serviceType>") + kCds +
                           "</serviceType>.*?<controlURL>([^<]*)</controlURL>");
        if (!std::regex_search(d.body, m, control)) {
            return "no control URL: " + d.body;
        }
        std::string url = m[1].str().compare(0, 4, "http") == 0 ? m[1].str() : base + m[1].str();
        std::string body = std::string(
                               "<?xml version=\"1.0\"?><s:Envelope "
                               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                               "<s:Body><u:Browse xmlns:u=\"") +
                           kCds +
                           "\"><ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</"
                           "BrowseFlag><Filter>*</Filter><StartingIndex>0</"
                           "StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></"
                           "SortCriteria></u:Browse></s:Body></s:Envelope>";
        CurlResponse r =
            Curl(dir_, url,
                 {"-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                  std::string("SOAPACTION: \"") + kCds + "#Browse\"", "--data-binary", body},
                 InPeer());
        // "serving http://10.79.0.1:12345/ (wlan0)"
        const std::string& out = host.Output();
        std::string::size_type served = out.find(std::string("serving http://") + kWlanIp);
        std::string media_base;
        if (served != std::string::npos) {
            served += std::strlen("serving ");
            media_base = out.substr(served, out.find('/', served + 7) - served);
        }
        CurlResponse file = Curl(dir_, media_base + "/song.mp3", {}, InPeer());
        host.Stop();
        std::string song = ReadFile(dir_ + "/media/song.mp3");
        return (file.status == 200 && file.body == song ? "song served\n" : "song not served\n") +
               r.body;
    }
};

// A helper that crashes or answers garbage on every file: the host still
// indexes and serves the file, without its details.
TEST_F(MediaHostProbeTest, AFailingHelperLeavesFilesListedWithoutDetails) {
    const char* fakes[] = {"#!/bin/sh\nkill -SEGV $$\n", "#!/bin/sh\nprintf 'garbage\\n'\n"};
    int n = 0;
    for (const char* fake : fakes) {
        SCOPED_TRACE(fake);
        PutHelper(fake);
        std::string out = BrowseRoot("state" + std::to_string(n++));
        EXPECT_EQ(0u, out.find("song served\n")) << out;
        EXPECT_NE(std::string::npos, out.find("&lt;dc:title&gt;song&lt;/dc:title&gt;")) << out;
        EXPECT_EQ(std::string::npos, out.find("duration=")) << out;
    }
    // The real helper beside the same program: the tags and duration come through.
    PutHelper("");
    std::string out = BrowseRoot("state-real");
    EXPECT_EQ(0u, out.find("song served\n")) << out;
    EXPECT_NE(std::string::npos, out.find("duration=")) << out;
    EXPECT_EQ(std::string::npos, out.find("&lt;dc:title&gt;song&lt;/dc:title&gt;")) << out;
}

// Installed, the helper is in libexec/tessaryn beside bin; with none at all
// the operator is told, and the files are still served.
TEST_F(MediaHostProbeTest, TheHelperIsFoundWhereThePackagePutsItOrMissed) {
    std::string out = BrowseRoot("state-none");
    EXPECT_EQ(0u, out.find("song served\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("duration=")) << out;
    EXPECT_NE(std::string::npos,
              ReadFile(dir_ + "/host.log")
                  .find("vrx_mediahost: no vrx_mediaprobe beside the program or in its libexec "
                        "folder: files are listed without duration, tags or art\n"))
        << ReadFile(dir_ + "/host.log");

    ASSERT_TRUE(vrx_test::Run("mkdir -p '" + dir_ + "/libexec/tessaryn' && cp '" + BuiltHelper() +
                              "' '" + dir_ + "/libexec/tessaryn/'"));
    out = BrowseRoot("state-installed");
    EXPECT_EQ(0u, out.find("song served\n")) << out;
    EXPECT_NE(std::string::npos, out.find("duration=")) << out;
    EXPECT_EQ(std::string::npos, ReadFile(dir_ + "/host.log").find("no vrx_mediaprobe"));
}

}  // namespace
}  // namespace vrx_test
