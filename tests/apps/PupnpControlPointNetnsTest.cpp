// test-labels: netns slow
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/apps/HostHarness.h"
#include "tests/apps/LibupnpPeer.h"
#include "tests/mediahost/MediaFiles.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";
// Several searches, since a control point must find the device on every
// one, not by luck on some.
constexpr int kSearchTries = 5;
// pupnp's smallest search window; it sends this MX.
constexpr int kSearchMx = 2;
// The control point bounds its own run (an alarm); this bounds it from here.
constexpr std::chrono::seconds kControlPointLimit(180);

std::string ControlPoint() {
    return std::string(VRX_BINARY_DIR) + "/tests/apps/pupnp/vrx_pupnp_control_point";
}

bool HasLine(const std::string& out, const std::string& line) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

std::string LineStarting(const std::string& out, const std::string& prefix) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            return l;
        }
    }
    return std::string();
}

// The host as a media server on a device whose only interface is a real
// wlan0; pupnp's control point (libupnp 1.8, a stack of its own) on the
// peer's interface finds it, browses it and subscribes to it.
class PupnpControlPointNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostProcess::Available()) {
            GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
        }
        if (::access(ControlPoint().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "pupnp's control point not built (libupnp-dev not installed)";
        }
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(PrepareLibupnpPeer(*bed_, std::string(kPeerIp) + "/24"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        // The host prints the addresses it serves on once: wait for the carrier.
        ASSERT_TRUE(bed_->WaitForWlanCarrier());
        dir_ = MakeTempDir("vrx_pupnp_ns_");
        ASSERT_FALSE(dir_.empty());
        media_ = CopyMediaFolder(dir_);
        ASSERT_FALSE(media_.empty()) << "ffmpeg could not make the media files";
        host_ = std::make_unique<HostProcess>();
        ASSERT_TRUE(host_->Start({"--media", media_, "--state", dir_ + "/state", "--interface",
                                  "wlan0", "--name", "Test Box"},
                                 dir_ + "/host.log",
                                 {"ip", "netns", "exec", bed_->Device().Name()}));
        std::string server = host_->WaitForLine("media server ");
        ASSERT_FALSE(server.empty()) << ReadFile(dir_ + "/host.log") << host_->Output();
        std::string::size_type u = server.find("uuid:");
        ASSERT_NE(std::string::npos, u);
        udn_ = server.substr(u, server.find(':', u + 5) - u);
        ASSERT_FALSE(host_->WaitForLine("  device description http://").empty());
    }

    void TearDown() override {
        host_.reset();
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
        bed_.reset();
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<HostProcess> host_;
    std::string dir_, media_, udn_;
};

TEST_F(PupnpControlPointNetnsTest, FindsBrowsesAndSubscribesOnEverySearch) {
    // The control point binds to its interface (UpnpInit2) in the peer
    // namespace; its sanitizer reports land in a file of their own.
    const std::string err = dir_ + "/control_point.err";
    ChildResult cp =
        RunChild({"ip", "netns", "exec", bed_->Peer().Name(), "/bin/sh", "-c",
                  "exec \"$0\" \"$@\" 2>'" + err + "'", ControlPoint(), WlanTestbed::kPeerIf, udn_,
                  std::to_string(kSearchTries), std::to_string(kSearchMx)},
                 kControlPointLimit);
    // It fails whenever a step does: its lines are shown once, here.
    EXPECT_EQ(0, cp.exit_code) << cp.out << ReadFile(err) << ReadFile(dir_ + "/host.log");

    for (int i = 1; i <= kSearchTries; ++i) {
        std::string search = "search " + std::to_string(i) + " ";
        EXPECT_EQ(0u, LineStarting(cp.out, search).find(search + "found after ")) << search;
    }
    EXPECT_TRUE(HasLine(
        cp.out, "searches " + std::to_string(kSearchTries) + "/" + std::to_string(kSearchTries)));
    const std::string upnp = std::string("http://") + kWlanIp + ":49152/";
    std::string description = LineStarting(cp.out, "description ");
    EXPECT_EQ(0u, description.find("description " + upnp)) << description;
    // Music and Photos; clip.mp4, broken.mp4, two songs, two pictures. The
    // views: Music, its four, two artists, two albums, a genre, Videos,
    // Photos and a month; each file once in each view of its kind.
    std::string browse = LineStarting(cp.out, "browse ");
    EXPECT_EQ(0u, browse.find("browse containers 15 items 18 actions ")) << browse;
    std::string event = LineStarting(cp.out, "event ");
    EXPECT_EQ(0u, event.find("event SEQ 0 ")) << event;
    EXPECT_NE(std::string::npos, event.find(" SystemUpdateID")) << event;
    EXPECT_FALSE(LineStarting(cp.out, "subscribe uuid:").empty());
    EXPECT_FALSE(LineStarting(cp.out, "renew ").empty());
    EXPECT_TRUE(HasLine(cp.out, "unsubscribe"));
    EXPECT_TRUE(HasLine(cp.out, "done"));
    EXPECT_EQ(0, host_->Stop());
}

}  // namespace
}  // namespace vrx_test
