// test-labels: threaded netns
#include "framework_core/FrameworkCore.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cd_control/CDControlApi.h"
#include "cd_control/SubscribeHandler.h"
#include "cd_discovery/CDDiscoveryApi.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "tests/cd_discovery/DescriptionFixture.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetNamespace.h"
#include "utils/Timer.h"

namespace {

using namespace vrx_test;
namespace fc = vrx_upnp::framework_core;
namespace cc = vrx_upnp::cd_control;

// Device and peer share one /24, so they reach each other without a route. The HTTP requests
// further down repeat these addresses as plain text and must change along with them.
constexpr char kDeviceIp[] = "10.79.0.1";
constexpr char kPeerIp[] = "10.79.0.2";
constexpr int kTcpPort = 49310;

// The count includes the "." and ".." entries and, for /proc/self/fd, the descriptor opendir holds
// at that moment. It is therefore good only for comparing with another count of the same
// directory, where the surplus is equal. A directory that cannot be opened gives 0.
std::size_t CountEntries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

std::size_t Threads() {
    return CountEntries("/proc/self/task");
}

std::size_t Descriptors() {
    return CountEntries("/proc/self/fd");
}

// Builds a small network of two namespaces, the device with wlan0 and its peer, for each test. The
// test thread itself runs inside the device's namespace, so the framework it starts uses that
// network and not the machine's.
class FrameworkCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(bed_->PeerUp(std::string(kPeerIp) + "/24"));
        ASSERT_TRUE(bed_->Peer().LinkUp("lo"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kDeviceIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        ASSERT_TRUE(bed_->Device().LinkUp("lo"));
        // LOWER_UP shows that the link has a carrier, which comes some time after both ends are
        // set up. Waiting here keeps the tests from starting on a dead link.
        ASSERT_TRUE(PollUntil(
            [&] { return bed_->Device().Exec("ip -o link show wlan0 | grep -q LOWER_UP").ok(); }));
        inside_ = std::make_unique<ScopedNetnsEntry>(bed_->Device());
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override {
        // A start type of -1 means the framework is not initialised. Any other value means that a
        // test ended with it still up, perhaps on a failed assertion, and it has to be shut down
        // while its network still exists.
        if (fc::GetFrameworkStartType() != -1) {
            fc::StopNetworkMonitor();
            fc::TerminateFrameworkCore();
        }
        // The thread leaves the device's namespace before the testbed that owns it is destroyed.
        inside_.reset();
        bed_.reset();
    }

    // The framework on wlan0 with discovery and control, monitoring.
    void StartFramework() {
        // The core has to be initialised first, as the calls after it return 101 without it, and
        // the monitor is started last. A failed ASSERT leaves only this helper, so callers wrap it
        // in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(0, fc::InitFrameworkCore("VRX_TEST"));
        vrx_upnp::network_layer::ConfigureNetworkInterface("wlan0", true);
        ASSERT_EQ(0, fc::ConfigureServers(kTcpPort, 1900, 0, true));
        ASSERT_EQ(0, fc::InitializeUPnP(fc::CD_DISCOVERY_AND_CONTROL));
        ASSERT_EQ(0, fc::StartFrameworkCore());
        ASSERT_EQ(0, fc::StartNetworkMonitor());
    }

    // Sends one raw request from the peer and returns what is read until the connection closes. A
    // failed connect gives an empty string, which then fails the caller's check of the status
    // line.
    std::string PeerExchange(const std::string& request) {
        int fd = -1;
        // A socket stays in the network namespace it was created in, so only its creation has to
        // run inside the peer. The connect below then leaves from the peer although the calling
        // thread is in the device's namespace.
        bed_->Peer().RunInside([&] { fd = ::socket(AF_INET, SOCK_STREAM, 0); });
        Fd c(fd);
        sockaddr_in a = MakeAddress(kDeviceIp, kTcpPort);
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return "";
        }
        SendAll(c.get(), request);
        return ReadUntilClosed(c.get());
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<ScopedNetnsEntry> inside_;
};

TEST_F(FrameworkCoreTest, StateWordsAndStatusCodes) {
    LogCapture log;
    // The start type goes from -1 (not initialised) to 0 (initialised) to 1 (started), and the
    // test follows it up and down again.
    EXPECT_EQ(-1, fc::GetFrameworkStartType());
    EXPECT_EQ(101, fc::InitializeUPnP(fc::CD_DISCOVERY_AND_CONTROL));
    EXPECT_EQ(101, fc::ConfigureServers(0, 0, 0, true));
    EXPECT_EQ(101, fc::StartFrameworkCore());
    EXPECT_EQ(101, fc::StartNetworkMonitor());
    EXPECT_EQ(101, fc::TerminateFrameworkCore());
    EXPECT_TRUE(log.Contains("Enter"));
    EXPECT_TRUE(log.Contains("Error: TS_FC_UNINITIALIZED"));

    ASSERT_EQ(0, fc::InitFrameworkCore("VRX_TEST"));
    EXPECT_EQ(0, fc::GetFrameworkStartType());
    // A repeated initialisation is told apart from a missing one: 100 here, 101 for the calls made
    // too early.
    EXPECT_EQ(100, fc::InitFrameworkCore("VRX_TEST"));
    EXPECT_EQ(0, fc::ConfigureServers(0, 0, 0, true));
    // Initialised is not enough for these two calls: they are refused until StartFrameworkCore has
    // run.
    EXPECT_EQ(101, fc::StopFrameworkCore());
    EXPECT_EQ(101, fc::ConfigureMulticastSupport(true));
    for (int bad : {-1, 0, 1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(1, fc::InitializeUPnP(static_cast<fc::eInitType>(bad)));
        // A refused type must leave no profile behind, or the valid InitializeUPnP after the loop
        // would return 100.
        EXPECT_EQ(-1, fc::GetProfileStartType());
    }
    // A control-point profile is stored, not initialised.
    EXPECT_EQ(0, fc::InitializeUPnP(static_cast<fc::eInitType>(3)));
    EXPECT_TRUE(log.Contains("Invalid framework type!"));
    EXPECT_EQ(3, fc::GetProfileStartType());
    // Accepted with profile 3 stored, while the same call returns 101 further down under the
    // discovery and control profile.
    EXPECT_EQ(0, fc::ConfigureAutoRescanFeature(true));
    // One profile at a time: the stored 3 blocks another until TerminateUPnP clears it.
    EXPECT_EQ(100, fc::InitializeUPnP(fc::CD_DISCOVERY_AND_CONTROL));
    EXPECT_EQ(0, fc::TerminateUPnP());
    EXPECT_EQ(-1, fc::GetProfileStartType());

    ASSERT_EQ(0, fc::InitializeUPnP(fc::CD_DISCOVERY_AND_CONTROL));
    EXPECT_TRUE(cc::SubscribeHandler::GetInstance() != nullptr);
    EXPECT_EQ(101, fc::ConfigureAutoRescanFeature(true));
    EXPECT_TRUE(log.Contains("CP discovery not initialized"));
    // The string is filled beforehand to show that GetDefaultUserAgent returns 0 and yet leaves
    // its argument untouched, even after a value was set.
    std::string agent = "kept";
    EXPECT_EQ(0, fc::SetDefaultUserAgent("x"));
    EXPECT_EQ(0, fc::GetDefaultUserAgent(agent));
    EXPECT_EQ("kept", agent);

    EXPECT_EQ(0, fc::StartFrameworkCore());
    // Starting twice is accepted with 0, unlike initialising twice.
    EXPECT_EQ(0, fc::StartFrameworkCore());
    EXPECT_EQ(1, fc::GetFrameworkStartType());
    EXPECT_EQ(0, fc::ConfigureMulticastSupport(true));
    EXPECT_EQ(0, fc::StopFrameworkCore());
    EXPECT_EQ(0, fc::GetFrameworkStartType());

    // Called without TerminateUPnP before it: the core takes down the control part, the timer and
    // the stored profile itself, as the checks below confirm.
    EXPECT_EQ(0, fc::TerminateFrameworkCore());
    EXPECT_TRUE(log.Contains("cd_control Terminated"));
    EXPECT_TRUE(log.Contains("Timer Terminate finished"));
    EXPECT_EQ(-1, fc::GetFrameworkStartType());
    EXPECT_EQ(-1, fc::GetProfileStartType());
    EXPECT_TRUE(cc::SubscribeHandler::GetInstance() == nullptr);
}

// Start and stop the whole framework with a device advertised, services
// registered and a subscriber live: the device says byebye, and nothing is
// left behind.
TEST_F(FrameworkCoreTest, RepeatedStartAndTerminateLeaveNothingBehind) {
    TempFolder folder;
    ASSERT_TRUE(WriteFile(
        folder.Path() + "/DeviceDescription.xml",
        DeviceDescriptionXml("uuid:0d6a1f9e-5b2c-4c1e-9a63-7f3e2b8d4c01", "Test Server")));
    int receiverFd = -1;
    bed_->Peer().RunInside([&] { receiverFd = ::socket(AF_INET, SOCK_DGRAM, 0); });
    Fd receiver(receiverFd);
    {
        int one = 1;
        ::setsockopt(receiver.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = MakeAddress("0.0.0.0", 1900);
        ASSERT_EQ(0, ::bind(receiver.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        // Binding to the port does not bring in multicast by itself. The group has to be joined on
        // the interface that carries the peer's address.
        ip_mreq m;
        ::inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        ::inet_pton(AF_INET, kPeerIp, &m.imr_interface);
        ASSERT_EQ(0, ::setsockopt(receiver.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)));
    }
    // Whether a byebye arrives on the group before it falls silent.
    auto sawByebye = [&] {
        bool seen = false;
        char buf[2048];
        // Allows up to 5 seconds for each datagram until a byebye is seen, then stops after 300 ms
        // of silence. Reading on after the first one also empties the queue, so that a leftover
        // byebye does not count for the next round.
        while (Readable(receiver.get(), Millis(seen ? 300 : 5000))) {
            ssize_t n = ::recv(receiver.get(), buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            if (std::string(buf, static_cast<std::size_t>(n)).find("NTS: ssdp:byebye") !=
                std::string::npos) {
                seen = true;
            }
        }
        return seen;
    };
    // Both baselines are taken once the receiver is open and before the framework starts, so the
    // receiver's descriptor is in every count and only the framework's own leftovers can make a
    // difference.
    const std::size_t threads = Threads();
    const std::size_t fds = Descriptors();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(StartFramework());
        vrx_upnp::cd_discovery::RegisteredDeviceInfo device;
        ASSERT_EQ(0,
                  vrx_upnp::cd_discovery::RegisterDevice(folder.Path(), "desc/device.xml", device));
        ASSERT_EQ(0, vrx_upnp::cd_discovery::StartDevice(device.udn));
        // The two cd_control registrations report success with 1, where the framework_core calls
        // use 0. The handler answers within the call, passing the request's id on so that the
        // response finds its connection.
        ASSERT_EQ(1, cc::AddActionRequestHandler(
                         "uuid:device-1", "/ctl", "urn:schemas-upnp-org:service:Test:1",
                         [](const std::string&, const std::string&,
                            const std::vector<boost::shared_ptr<cc::StrArgument>>&,
                            boost::shared_ptr<cc::stCpDeviceDetails>, const std::string&,
                            const int& id) { cc::SendActionResponse(200, "", "", id); }));
        ASSERT_EQ(1, cc::RegisterServiceForSubscribe("uuid:device-1", "/evt", "tag",
                                                     cc::SubscriptionCallback()));
        const std::string envelope =
            "<s:Envelope xmlns:s=\"urn:s\"><s:Body><u:Ping xmlns:u=\"urn:t\"/></s:Body>"
            "</s:Envelope>";
        const std::string action = PeerExchange(
            "POST /ctl HTTP/1.1\r\nHOST: 10.79.0.1\r\nSOAPACTION: "
            "\"urn:schemas-upnp-org:service:Test:1#Ping\"\r\nCONTENT-LENGTH: " +
            std::to_string(envelope.size()) + "\r\n\r\n" + envelope);
        // A position of 0 means that the answer begins with this status line, not merely that it
        // contains it.
        EXPECT_EQ(0u, action.find("HTTP/1.1 200 OK\r\n")) << action;
        // The subscription lasts 600 seconds, far longer than a round, so it is still live when
        // the framework is terminated.
        const std::string subscribed = PeerExchange(
            "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 10.79.0.1\r\nCALLBACK: <http://10.79.0.2:4000/n>\r\n"
            "NT: upnp:event\r\nTIMEOUT: Second-600\r\n\r\n");
        EXPECT_EQ(0u, subscribed.find("HTTP/1.1 200 OK\r\n")) << subscribed;
        EXPECT_EQ(0, fc::StopNetworkMonitor());
        // Drain the start's announcements, then expect the byebyes.
        while (Readable(receiver.get(), Millis(300))) {
            char buf[2048];
            if (::recv(receiver.get(), buf, sizeof(buf), 0) <= 0) {
                break;
            }
        }
        ASSERT_EQ(0, fc::TerminateFrameworkCore());
        EXPECT_TRUE(sawByebye());
        EXPECT_TRUE(cc::SubscribeHandler::GetInstance() == nullptr);
        // Compared at once and without polling, so the framework's threads must be gone and its
        // descriptors closed by the time TerminateFrameworkCore returns. Each round is held
        // against the same baseline, so even a single leaked thread shows.
        EXPECT_EQ(threads, Threads());
        EXPECT_EQ(fds, Descriptors());
    }
}

// Between announcements an idle framework waits for nothing but the next
// one: no timer runs without a device, and with one announced only its
// next alive round stays armed once the start-up rounds are over (the
// monitor thread sleeps on interface reports, not on a timer).
TEST_F(FrameworkCoreTest, AnIdleFrameworkArmsOnlyTheNextAnnouncement) {
    TempFolder folder;
    ASSERT_TRUE(WriteFile(
        folder.Path() + "/DeviceDescription.xml",
        DeviceDescriptionXml("uuid:5c1b7e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d", "Idle Server")));
    ASSERT_NO_FATAL_FAILURE(StartFramework());
    // Fetched after the start and used only while the framework is up, since terminating the core
    // ends the timer too.
    vrx_upnp::utils::Timer* timer = vrx_upnp::utils::Timer::GetInstance();
    EXPECT_EQ(0u, timer->Pending());

    vrx_upnp::cd_discovery::RegisteredDeviceInfo device;
    ASSERT_EQ(0, vrx_upnp::cd_discovery::RegisterDevice(folder.Path(), "desc/device.xml", device));
    ASSERT_EQ(0, vrx_upnp::cd_discovery::StartDevice(device.udn));
    // Polled because the start-up rounds are still armed right after StartDevice, and the count
    // settles at one only when they are done.
    EXPECT_TRUE(PollUntil([&] { return timer->Pending() == 1; })) << timer->Pending();
    ASSERT_EQ(0, vrx_upnp::cd_discovery::StopDevice(device.udn));
    EXPECT_TRUE(PollUntil([&] { return timer->Pending() == 0; })) << timer->Pending();
}

}  // namespace
