// test-labels: netns
#include "tests/apps/HostHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";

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

}  // namespace
}  // namespace vrx_test
