// test-labels: threaded netns
#include "network_layer/NetworkLayerApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <boost/make_shared.hpp>

#include "network_layer/FaultResponses.h"
#include "network_layer/MulticastServer.h"
#include "network_layer/OutgoingSession.h"
#include "network_layer/ServerManager.h"
#include "network_layer/TCPServer.h"
#include "network_layer/UDPServer.h"
#include "tests/network_layer/LayerTestbed.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;
using nl::IpInfo;
using nl::ServerManager;
using nl::ServerNotify;

// A complete SSDP discovery request. The empty line at the end closes the header block, and the
// text is sent unchanged both to the multicast group and as unicast to a UDP server's own port.
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: ssdp:all\r\n\r\n";
// Pattern under which the UDP tests register their listener. It names the request line parts and
// then the headers kSearch carries. MAN stands last here but second in kSearch, and the tests
// still expect a match, so header order must not matter to the registry.
const char kSearchPattern[] = "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN";

// Fixture for tests that drive the layer from a peer across two links, wlan0 (10.77.0.x) and eth1
// (10.78.0.x). Test bodies go straight to the Configure calls, so the base fixture has to leave
// the layer running with both interfaces configured.
class NetworkLayerNetnsTest : public LayerTestbed {
  protected:
    // Servers of `interfaceName` of one kind.
    template <typename Server>
    std::vector<boost::shared_ptr<ServerNotify>> ServersOf(const std::string& interfaceName) {
        // The result holds shared pointers, so a server found here stays alive while the vector
        // exists, even if the manager drops it in the meantime.
        std::vector<boost::shared_ptr<ServerNotify>> out;
        for (auto& s : ServerManager::GetInstance()->GetServers()) {
            // The manager's list mixes TCP, UDP and multicast servers, so the kind is told apart
            // by the dynamic type.
            if (s->GetInterfaceName() == interfaceName && dynamic_cast<Server*>(s.get())) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Sends from the peer's address `from` to the SSDP group on that
    // peer interface.
    void PeerMulticast(const std::string& from, const std::string& data, int* fromPort) {
        // Port 0 lets the kernel pick a free port. The caller gets that port through fromPort to
        // compare it with what the listener saw; the function itself must return void because it
        // uses ASSERT macros.
        Fd s = PeerUdp(from, 0);
        in_addr local;
        ::inet_pton(AF_INET, from.c_str(), &local);
        // Binding to an address does not choose the link for multicast. Without this option the
        // routing table would decide, and searches meant for different interfaces could leave
        // through the same one. A failure here ends just this helper and leaves *fromPort unset,
        // so the caller runs on.
        ASSERT_EQ(0, ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)));
        *fromPort = BoundPort(s.get());
        ASSERT_TRUE(UdpSend(s.get(), kSsdpGroup, 1900, data));
    }
};

TEST_F(NetworkLayerNetnsTest, TcpRequestsFromThePeerAreAnsweredOnEachInterface) {
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    std::list<boost::shared_ptr<IpInfo>> records;
    ASSERT_EQ(0, nl::GetConfiguredTcpPorts(records));
    // One configure call yields one record per interface, wlan0 first and eth1 last.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(kWlanIp, records.front()->ip);
    EXPECT_EQ("wlan0", records.front()->interface_name);
    EXPECT_EQ(8080, records.front()->port);
    EXPECT_EQ(kEthIp, records.back()->ip);

    auto listener = boost::make_shared<RecordingTCPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/"}, listener, id));
    // The first id handed out by a new registry. The restart test at the end of the file expects
    // the same number again.
    EXPECT_EQ(202, id);
    const std::pair<const char*, const char*> routes[] = {{kWlanIp, kPeerWlanIp},
                                                          {kEthIp, kPeerEthIp}};
    // The listener's count is cumulative: round 0 waits for 1 request and reads Seen()[0], round 1
    // waits for 2 and reads Seen()[1].
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(routes[i].first);
        Fd client = PeerTcpConnect(routes[i].first, 8080);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(SendAll(client.get(), "GET /description.xml HTTP/1.1\r\nHost: d\r\n\r\n"));
        // This reads to the end of the stream, so it also depends on the layer closing the
        // connection after its reply.
        EXPECT_EQ(listener->reply, ReadUntilClosed(client.get()));
        ASSERT_TRUE(listener->WaitForCount(i + 1));
        SeenRequest seen = listener->Seen()[i];
        EXPECT_EQ(routes[i].second, seen.client_ip);
        EXPECT_EQ(routes[i].first, seen.my_ip);
        EXPECT_EQ(BoundPort(client.get()), seen.client_port);
    }
}

TEST_F(NetworkLayerNetnsTest, SearchToTheGroupReachesTheListenerOfItsInterfaceOnly) {
    ASSERT_EQ(0, nl::ConfigureUPnPMulticastServer(1900, true));
    ASSERT_EQ(1u, ServersOf<nl::MulticastServer>("wlan0").size());
    ASSERT_EQ(1u, ServersOf<nl::MulticastServer>("eth1").size());
    auto listener = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterUDPRequestListener({kSearchPattern}, listener, id));

    int wlan_port = 0, eth_port = 0;
    PeerMulticast(kPeerWlanIp, kSearch, &wlan_port);
    ASSERT_TRUE(listener->WaitForCount(1));
    PeerMulticast(kPeerEthIp, kSearch, &eth_port);
    ASSERT_TRUE(listener->WaitForCount(2));
    // Stopping before counting is what gives the size check its force. Two arrivals alone would
    // not rule out a third, such as the wlan0 search also being delivered by the eth1 receiver.
    ASSERT_EQ(0, nl::StopNetworkLayer());  // drains the dispatch: nothing else comes

    auto seen = listener->Seen();
    ASSERT_EQ(2u, seen.size());
    // Sorting fixes the positions for the checks below: as text, 10.77.0.x comes before 10.78.0.x,
    // so wlan0 is entry 0 and eth1 entry 1.
    std::sort(seen.begin(), seen.end(),
              [](const SeenRequest& a, const SeenRequest& b) { return a.my_ip < b.my_ip; });
    EXPECT_EQ(kWlanIp, seen[0].my_ip);
    EXPECT_EQ(kPeerWlanIp, seen[0].client_ip);
    EXPECT_EQ(wlan_port, seen[0].client_port);
    EXPECT_EQ(kEthIp, seen[1].my_ip);
    EXPECT_EQ(kPeerEthIp, seen[1].client_ip);
    EXPECT_EQ(eth_port, seen[1].client_port);
    EXPECT_EQ("M-SEARCH * HTTP/1.1", seen[0].start_line);
}

TEST_F(NetworkLayerNetnsTest, MulticastSupportOffStopsReceiversAndSendsAndOnRestartsThem) {
    ASSERT_EQ(0, nl::ConfigureUPnPMulticastServer(1900, true));
    auto listener = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterUDPRequestListener({kSearchPattern}, listener, id));
    ASSERT_EQ(0, nl::ConfigureMulticastSupport(false));
    // While multicast support is off, the send reports 1 instead of 0.
    EXPECT_EQ(1, nl::SendMulticastPacket(kSsdpGroup, "0.0.0.0", kSearch, 0));
    // A UDP server configured meanwhile is listed on its port but not started.
    ASSERT_EQ(0, nl::ConfigureUDPServer(50000, true));
    std::list<boost::shared_ptr<IpInfo>> records;
    ASSERT_EQ(0, ServerManager::GetInstance()->GetConfiguredUdpPorts(records));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(50000, records.front()->port);
    Fd s = PeerUdp(kPeerWlanIp, 0);
    ASSERT_TRUE(UdpSend(s.get(), kWlanIp, 50000, kSearch));  // nobody receives it
    // Switching support back on must revive the multicast receivers and also start the UDP server
    // that was configured in between. The listener is not registered again, so its registration
    // has to survive the pause.
    ASSERT_EQ(0, nl::ConfigureMulticastSupport(true));
    int port = 0;
    PeerMulticast(kPeerWlanIp, kSearch, &port);
    ASSERT_TRUE(listener->WaitForCount(1));
    ASSERT_TRUE(UdpSend(s.get(), kWlanIp, 50000, kSearch));
    ASSERT_TRUE(listener->WaitForCount(2));
    ASSERT_EQ(0, nl::StopNetworkLayer());
    // One multicast and one unicast search after the restart make 2. A count of 3 would mean the
    // datagram sent during the pause had been kept and delivered late.
    EXPECT_EQ(2u, listener->Seen().size());
}

TEST_F(NetworkLayerNetnsTest, UdpServerReceivesUnicastFromThePeer) {
    ASSERT_EQ(0, nl::ConfigureUDPServer(50000, true));
    auto listener = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterUDPRequestListener({kSearchPattern}, listener, id));
    Fd s = PeerUdp(kPeerEthIp, 0);
    ASSERT_TRUE(UdpSend(s.get(), kEthIp, 50000, kSearch));
    ASSERT_TRUE(listener->WaitForCount(1));
    EXPECT_EQ(kEthIp, listener->Seen()[0].my_ip);
    EXPECT_EQ(kPeerEthIp, listener->Seen()[0].client_ip);
    EXPECT_EQ(BoundPort(s.get()), listener->Seen()[0].client_port);
}

TEST_F(NetworkLayerNetnsTest, DatagramsLeaveFromTheInterfaceAddressAndTheRightPort) {
    // wlan0 has a UDP server, eth1 has none.
    ASSERT_EQ(0, ServerManager::GetInstance()->ConfigureUdpServerOnInterface(kWlanIp, 50000));
    // The receiver has to join the group before anything is sent, because multicast datagrams are
    // not held for later members.
    Fd group = PeerGroupReceiver();
    const std::string notify = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n";
    EXPECT_EQ(0, nl::SendMulticastPacket(kSsdpGroup, "0.0.0.0", notify, 1));
    std::vector<Datagram> got(2);
    ASSERT_TRUE(UdpReceive(group.get(), &got[0]));
    ASSERT_TRUE(UdpReceive(group.get(), &got[1]));
    std::sort(got.begin(), got.end(),
              [](const Datagram& a, const Datagram& b) { return a.from_ip < b.from_ip; });
    EXPECT_EQ(notify, got[0].data);
    EXPECT_EQ(kWlanIp, got[0].from_ip);
    // An interface with a UDP server sends from that server's port.
    EXPECT_EQ(50000, got[0].from_port);
    EXPECT_EQ(kEthIp, got[1].from_ip);
    // eth1 has no UDP server to borrow a port from, so its datagram leaves from the first port of
    // the outgoing session range.
    EXPECT_EQ(nl::OutgoingSession::kFirstSourcePort, got[1].from_port);

    // Naming one interface address limits the send to that interface.
    EXPECT_EQ(0, nl::SendMulticastPacket(kSsdpGroup, kEthIp, notify, 0));
    Datagram one;
    ASSERT_TRUE(UdpReceive(group.get(), &one));
    EXPECT_EQ(kEthIp, one.from_ip);

    Fd unicast = PeerUdp(kPeerWlanIp, 0);
    // No local address is passed here; the layer has to pick wlan0 because the target lies in its
    // subnet.
    EXPECT_EQ(
        0, nl::SendUDPPacket(kPeerWlanIp, BoundPort(unicast.get()), "HTTP/1.1 200 OK\r\n\r\n", 0));
    ASSERT_TRUE(UdpReceive(unicast.get(), &one));
    EXPECT_EQ(kWlanIp, one.from_ip);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", one.data);
}

TEST_F(NetworkLayerNetnsTest, AsyncRequestToThePeerGetsItsResponseOrThe500Fault) {
    Fd listen = PeerTcpListen(kPeerWlanIp, 9000);
    // The peer serves two connections in a fixed order: the first gets a 200, the second is reset.
    // The request head is read before the reset, so the failure strikes while the layer waits for
    // a response and not while it connects.
    std::thread peer([&] {
        Fd first = TcpAccept(listen.get());
        ReadHead(first.get());
        SendAll(first.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        Fd second = TcpAccept(listen.get());
        ReadHead(second.get());
        ResetConnection(second);
    });
    auto listener = boost::make_shared<RecordingResponseListener>();
    const std::string request = "NOTIFY /evt HTTP/1.1\r\nHOST: 10.77.0.2:9000\r\n\r\n";
    int first = 0, second = 0;
    ASSERT_EQ(0, nl::SendTCPHTTPPacket(kPeerWlanIp, 9000, request, 0, listener, first));
    // Waiting here keeps the second request from overtaking the first, which would swap the
    // outcomes the peer thread deals out.
    ASSERT_TRUE(listener->WaitForCount(1));
    ASSERT_EQ(0, nl::SendTCPHTTPPacket(kPeerWlanIp, 9000, request, 0, listener, second));
    ASSERT_TRUE(listener->WaitForCount(2));
    peer.join();
    EXPECT_EQ(second, first + 1);
    auto all = listener->All();
    EXPECT_EQ(200u, all[0].status);
    EXPECT_EQ(kWlanIp, all[0].message.my_ip);
    EXPECT_EQ(kPeerWlanIp, all[0].message.client_ip);
    // The broken connection is not reported by SendTCPHTTPPacket, which returned 0. It reaches the
    // listener as a made-up 500 response carrying the request's session id and a fault body with
    // error code 501.
    EXPECT_EQ(500u, all[1].status);
    EXPECT_EQ(second, all[1].session_id);
    EXPECT_NE(std::string::npos, all[1].message.body.find("<errorCode>501</errorCode>"));
}

TEST_F(NetworkLayerNetnsTest, InterfaceDownAndUpMovesTheServers) {
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    ASSERT_EQ(0, nl::ConfigureMulticastServer(kSsdpGroup, 1901, true));
    ASSERT_EQ(1u, ServersOf<nl::MulticastServer>("wlan0").size());
    EXPECT_EQ(1901, ServersOf<nl::MulticastServer>("wlan0")[0]->GetPort());

    ASSERT_TRUE(bed_->WlanDown());
    // The monitor reacts to the link change asynchronously, so the test polls. TCP and multicast
    // on two interfaces make 4 servers; losing wlan0 leaves eth1's 2.
    ASSERT_TRUE(PollUntil([&] { return ServerManager::GetInstance()->GetServers().size() == 2; }));
    EXPECT_TRUE(ServersOf<nl::TCPServer>("wlan0").empty());
    EXPECT_EQ(1u, ServersOf<nl::TCPServer>("eth1").size());
    std::list<boost::shared_ptr<IpInfo>> records;
    ASSERT_EQ(0, nl::GetConfiguredTcpPorts(records));
    EXPECT_EQ(2u, records.size());  // records of a gone interface stay

    ASSERT_TRUE(bed_->WlanUp());
    // Once the multicast server is back, the TCP server is checked without further polling, so the
    // layer must have opened it by then.
    ASSERT_TRUE(PollUntil([&] { return ServersOf<nl::MulticastServer>("wlan0").size() == 1; }));
    ASSERT_EQ(1u, ServersOf<nl::TCPServer>("wlan0").size());
    // A server reopened by an interface event is expected on this constant's port, whereas the
    // check before the drop used the configured 1901.
    EXPECT_EQ(nl::ServerManager::kInterfaceEventMulticastPort,
              ServersOf<nl::MulticastServer>("wlan0")[0]->GetPort());
    auto listener = boost::make_shared<RecordingTCPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/"}, listener, id));
    Fd client;
    // A connection may fail just after the link returns, so it is retried. Each try replaces
    // client, and the successful one is kept for the request below.
    ASSERT_TRUE(PollUntil([&] {
        client = PeerTcpConnect(kWlanIp, 8080);
        return client.ok();
    }));
    ASSERT_TRUE(SendAll(client.get(), "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(listener->reply, ReadUntilClosed(client.get()));
}

TEST_F(NetworkLayerNetnsTest, TcpTemplateWithoutInterfacesOpensWhenOneComesUp) {
    nl::ConfigureNetworkInterface("wlan0", false);
    nl::ConfigureNetworkInterface("eth1", false);
    // Created before the query, so the message it logs is captured.
    LogCapture log;
    std::list<boost::shared_ptr<IpInfo>> records;
    EXPECT_EQ(1, nl::GetConfiguredTcpPorts(records));
    EXPECT_TRUE(log.Contains("No configured TCP servers found!!!"));
    // Configuring succeeds with no interface present. The port is remembered as a template, and
    // the query below still returns 1 with no records.
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    EXPECT_EQ(1, nl::GetConfiguredTcpPorts(records));
    EXPECT_TRUE(records.empty());
    // The event is handled before this call returns: the records are read right after it, without
    // polling.
    nl::ConfigureNetworkInterface("eth1", true);  // raises NIC_ADDED
    ASSERT_EQ(0, nl::GetConfiguredTcpPorts(records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(kEthIp, records.front()->ip);
    EXPECT_EQ(8080, records.front()->configured_port);
}

TEST_F(NetworkLayerNetnsTest, AddressUtilitiesUseTheInterfaceTable) {
    EXPECT_TRUE(nl::IsLocalMachine(kWlanIp));
    EXPECT_TRUE(nl::IsLocalMachine("127.0.0.1"));
    EXPECT_FALSE(nl::IsLocalMachine(kPeerWlanIp));
    std::string local = "unchanged";
    EXPECT_EQ(0, nl::GetOutgoingIPaddress("10.78.0.200", local));
    EXPECT_EQ(kEthIp, local);
    local = "unchanged";
    EXPECT_EQ(2008, nl::GetOutgoingIPaddress("192.168.200.1", local));
    EXPECT_EQ("unchanged", local);
    std::string mask;
    // Both addresses share 10.78.0, and the matching mask of eth1's network is written to the
    // third argument.
    EXPECT_TRUE(nl::IsSameSubnet("10.78.0.9", "10.78.0.10", mask));
    EXPECT_EQ("255.255.255.0", mask);
}

// Reads the hardware address of the peer's wlan-side device and converts it to the form
// GetMacAddress returns, for example 0a:1b:2c:3d:4e:5f to 0A-1B-2C-3D-4E-5F.
std::string PeerMac(NetNamespace& peer) {
    CommandResult r = peer.Exec("cat /sys/class/net/peer0/address");
    // Six hex pairs and five colons are 17 characters; cutting there drops the newline that ends
    // the file.
    std::string mac = r.output.substr(0, 17);
    std::replace(mac.begin(), mac.end(), ':', '-');
    // The parameter is unsigned char because toupper has undefined behaviour for negative values.
    std::transform(mac.begin(), mac.end(), mac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return mac;
}

TEST_F(NetworkLayerNetnsTest, MacAddressComesFromTheArpCacheAfterAPing) {
    std::string mac = "unchanged";
    // Three failures have their own codes: 2011 for an empty address, 2004 for text that is no IP
    // address, 2010 for a valid address with no ARP entry. None of them touches the output.
    EXPECT_EQ(2011, nl::GetMacAddress("", mac));
    EXPECT_EQ(2004, nl::GetMacAddress("not-an-ip", mac));
    EXPECT_EQ(2010, nl::GetMacAddress("10.77.0.99", mac));
    EXPECT_EQ("unchanged", mac);
    // One answered ping makes the kernel resolve the peer and fill the ARP cache, which the lookup
    // below reads.
    ASSERT_TRUE(bed_->Device().Exec("ping -c 1 -W 5 10.77.0.2").ok());
    ASSERT_EQ(0, nl::GetMacAddress(kPeerWlanIp, mac));
    EXPECT_EQ(PeerMac(bed_->Peer()), mac);
}

TEST_F(NetworkLayerNetnsTest, StopFromALayerThreadIsRefusedAndTheLayerRestarts) {
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    auto listener = boost::make_shared<RecordingTCPListener>();
    std::mutex m;
    // -1 is neither success nor the refusal code, so it would reveal that the callback never ran.
    int stop_result = -1;
    listener->answer = [&](void* session) {
        int r = nl::StopNetworkLayer();  // on a dispatch thread: must not join itself
        {
            std::lock_guard<std::mutex> lock(m);
            stop_result = r;
        }
        // Replying after the refused stop shows that the session still works. The result is stored
        // before the reply goes out, so it is set once the client has read the text; 10 is the
        // length of "still here".
        nl::SendResponsePacket(new std::string("still here"), 10, session);
    };
    int id = 0;
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/"}, listener, id));
    Fd client = PeerTcpConnect(kWlanIp, 8080);
    ASSERT_TRUE(SendAll(client.get(), "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ("still here", ReadUntilClosed(client.get()));
    ASSERT_TRUE(listener->WaitForCount(1));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(1, stop_result);
    }

    // A whole second life of the layer in the same process.
    ASSERT_EQ(0, nl::StopNetworkLayer());
    // Teardown runs servers, monitor, layer; the start below goes the other way, with the
    // interface configured before the monitor begins.
    ASSERT_EQ(0, nl::TerminateNetworkMonitor());
    ASSERT_EQ(0, nl::TerminateNetworkLayer());
    ASSERT_EQ(0, nl::InitializeNetworkLayer());
    nl::ConfigureNetworkInterface("wlan0", true);
    ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    ASSERT_EQ(0, nl::StartNetworkLayer());
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    auto again = boost::make_shared<RecordingTCPListener>();
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/"}, again, id));
    EXPECT_EQ(202, id);  // a fresh registry
    Fd second = PeerTcpConnect(kWlanIp, 8080);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(SendAll(second.get(), "GET / HTTP/1.1\r\n\r\n"));
    // The first listener would answer "still here", so getting the new listener's reply shows that
    // no registration survived the restart.
    EXPECT_EQ(again->reply, ReadUntilClosed(second.get()));
}

// The intake bounds on wlan0, through the public API: a body over the
// registration's limit is refused from its head alone, and a peer address
// past its session cap is refused while another peer address is served.
TEST_F(NetworkLayerNetnsTest, IntakeBoundsHoldOnWlan0WhileAnotherPeerIsServed) {
    ASSERT_EQ(0, nl::ConfigureTCPServer(8080, true));
    ASSERT_TRUE(bed_->Peer().AddAddress("peer0", "10.77.0.3/24"));
    auto listener = boost::make_shared<RecordingTCPListener>();
    int id = 0;
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"POST,/ctl"}, listener, id, 1024));
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/"}, listener, id));
    auto connect_from = [&](const char* ip) {
        Fd fd = PeerSocket(SOCK_STREAM);
        sockaddr_in local = MakeAddress(ip, 0);
        sockaddr_in server = MakeAddress(kWlanIp, 8080);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
            return Fd();
        }
        return fd;
    };

    Fd big = connect_from(kPeerWlanIp);
    ASSERT_TRUE(big.ok());
    ASSERT_TRUE(
        SendAll(big.get(), "POST /ctl HTTP/1.1\r\nHost: d\r\nContent-Length: 1025\r\n\r\n"));
    EXPECT_EQ(nl::kBodyTooLargeResponse, ReadUntilClosed(big.get()));

    std::vector<Fd> held;
    for (std::size_t i = 0; i < nl::TCPServer::kMaxSessionsPerClient; ++i) {
        held.push_back(connect_from(kPeerWlanIp));
        ASSERT_TRUE(held.back().ok());
        ASSERT_TRUE(SendAll(held.back().get(), "GET / HTTP/1.1\r\n"));
    }
    auto server = ServersOf<nl::TCPServer>("wlan0");
    ASSERT_EQ(1u, server.size());
    auto* tcp = dynamic_cast<nl::TCPServer*>(server[0].get());
    ASSERT_TRUE(
        PollUntil([&] { return tcp->SessionCount() == nl::TCPServer::kMaxSessionsPerClient + 1; }));
    Fd refused = connect_from(kPeerWlanIp);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(nl::kOverloadedResponse, ReadUntilClosed(refused.get()));

    Fd other = connect_from("10.77.0.3");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(SendAll(other.get(), "GET /description.xml HTTP/1.1\r\nHost: d\r\n\r\n"));
    EXPECT_EQ(listener->reply, ReadUntilClosed(other.get()));
    EXPECT_EQ(1u, listener->Seen().size());
}

}  // namespace
