/*
 * Wires two device-to-peer links, waits for carrier, enters the device namespace and starts the
 * network layer, so that a derived test begins with both interfaces active. From then on the test
 * thread sits on the device side: sockets it opens itself are local to the layer, while the Peer
 * helpers open theirs on the far side of the links. Both kinds are then used from the same thread.
 * Teardown runs the other way round: stop the layer, leave the namespace, then destroy it.
 */
#ifndef VRX_TESTS_NETWORK_LAYER_LAYERTESTBED_H
#define VRX_TESTS_NETWORK_LAYER_LAYERTESTBED_H

// The whole network layer running inside a device namespace with two
// interfaces, "wlan0" (10.77.0.1/24) and "eth1" (10.78.0.1/24), each
// joined by a veth pair to a peer namespace (10.77.0.2 on peer0, 10.78.0.2
// on peer1).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network_layer/NetworkLayerApi.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/NetNamespace.h"
#include "utils/Timer.h"

namespace vrx_test {

constexpr char kWlanIp[] = "10.77.0.1";
constexpr char kPeerWlanIp[] = "10.77.0.2";
constexpr char kEthIp[] = "10.78.0.1";
constexpr char kPeerEthIp[] = "10.78.0.2";
constexpr char kSsdpGroup[] = "239.255.255.250";

class LayerTestbed : public ::testing::Test {
  protected:
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        NetNamespace& dev = bed_->Device();
        NetNamespace& peer = bed_->Peer();
        ASSERT_TRUE(dev.Ip("link add eth1 type veth peer name peer1 netns " + peer.Name()).ok());
        ASSERT_TRUE(bed_->PeerUp(std::string(kPeerWlanIp) + "/24"));
        ASSERT_TRUE(peer.AddAddress("peer1", std::string(kPeerEthIp) + "/24"));
        ASSERT_TRUE(peer.LinkUp("peer1"));
        ASSERT_TRUE(peer.LinkUp("lo"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(dev.AddAddress("eth1", std::string(kEthIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        ASSERT_TRUE(dev.LinkUp("eth1"));
        ASSERT_TRUE(dev.LinkUp("lo"));
        // Carrier on both ends before the first scan.
        ASSERT_TRUE(PollUntil([&] {
            return dev
                .Exec(
                    "ip -o link show wlan0 | grep -q LOWER_UP && "
                    "ip -o link show eth1 | grep -q LOWER_UP")
                .ok();
        }));
        // The calling thread moves into the device namespace before the layer is initialized,
        // because sockets and new threads take the namespace of the thread that creates them.
        inside_ = std::make_unique<ScopedNetnsEntry>(dev);
        ASSERT_TRUE(inside_->ok());

        namespace nl = vrx_upnp::network_layer;
        ASSERT_EQ(0, nl::InitializeNetworkLayer());
        // Both names are selected before the monitor starts, so its first merge already finds them
        // wanted.
        nl::ConfigureNetworkInterface("wlan0", true);
        nl::ConfigureNetworkInterface("eth1", true);
        ASSERT_EQ(0, nl::InitializeNetworkMonitor());
        ASSERT_EQ(0, nl::StartNetworkLayer());
        // Set only once all the start calls have succeeded. An ASSERT that returns earlier leaves
        // it false, and TearDown then makes no stop calls.
        started_ = true;
        std::vector<nl::NetInfo> active;
        nl::GetActiveSelectedNetworkInterfaces(&active);
        // An interface without carrier would be missing here, which is why the poll above comes
        // before the monitor.
        ASSERT_EQ(2u, active.size());
    }

    void TearDown() override {
        namespace nl = vrx_upnp::network_layer;
        if (started_) {
            EXPECT_EQ(0, nl::StopNetworkLayer());
            nl::TerminateNetworkMonitor();
            EXPECT_EQ(0, nl::TerminateNetworkLayer());
            vrx_upnp::utils::Timer::TerminateManager();
        }
        // The thread leaves the namespace before the testbed that owns it is destroyed.
        inside_.reset();
        bed_.reset();
    }

    // A socket of `type` that lives in the peer namespace.
    Fd PeerSocket(int type) {
        int fd = -1;
        // A socket keeps the namespace it was created in, so only the creation has to run inside
        // the peer; bind, connect and I/O work from the test thread afterwards.
        bed_->Peer().RunInside([&] { fd = ::socket(AF_INET, type, 0); });
        return Fd(fd);
    }
    Fd PeerUdp(const std::string& ip, int port) {
        Fd fd = PeerSocket(SOCK_DGRAM);
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = MakeAddress(ip, port);
        EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        return fd;
    }
    // Joins the SSDP group on both peer interfaces, port 1900.
    Fd PeerGroupReceiver() {
        Fd r = PeerUdp("0.0.0.0", 1900);
        // Group membership is held per interface, so each peer address needs its own join; with
        // one join, multicast sent out of the other device interface would not be received.
        for (const char* ip : {kPeerWlanIp, kPeerEthIp}) {
            ip_mreq m;
            ::inet_pton(AF_INET, kSsdpGroup, &m.imr_multiaddr);
            ::inet_pton(AF_INET, ip, &m.imr_interface);
            EXPECT_EQ(0, ::setsockopt(r.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)));
        }
        return r;
    }
    Fd PeerTcpListen(const std::string& ip, int port) {
        Fd fd = PeerSocket(SOCK_STREAM);
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = MakeAddress(ip, port);
        EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        EXPECT_EQ(0, ::listen(fd.get(), 8));
        return fd;
    }
    Fd PeerTcpConnect(const std::string& ip, int port) {
        Fd fd = PeerSocket(SOCK_STREAM);
        sockaddr_in a = MakeAddress(ip, port);
        // A refused connection is a result the caller can test with ok(), not a test failure; the
        // socket itself closes as fd goes out of scope.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return Fd();
        }
        return fd;
    }

    // Declared before inside_, so that implicit destruction also leaves the namespace before the
    // testbed goes.
    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<ScopedNetnsEntry> inside_;
    bool started_ = false;
};

}  // namespace vrx_test

#endif
