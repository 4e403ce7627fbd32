// test-labels: netns threaded
#include "streaming/StreamingManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "tests/streaming/StreamingTestApp.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetNamespace.h"

using namespace vrx_upnp::streaming;
using namespace vrx_test_streaming;
namespace nl = vrx_upnp::network_layer;

namespace {

// Compared with the whole exchange, so head order, spelling and the 5-byte body must match exactly
// what the server writes for /hello.
const std::string kHello =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";

// Servers that follow a real "wlan0" as the interface monitor sees it come,
// change its address and go.
class StreamingNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the testbed must exist before its namespace can be entered, and wlan0
        // is configured before the streaming manager and the monitor start. A failed ASSERT leaves
        // SetUp early, yet TearDown still runs on whatever was built so far.
        VRX_REQUIRE_NETNS();
        TestApp::Get().Reset();
        bed_ = std::make_unique<vrx_test::WlanTestbed>();
        inside_ = std::make_unique<vrx_test::ScopedNetnsEntry>(bed_->Device());
        ASSERT_TRUE(inside_->ok());
        // Both singletons and all their threads are made in the namespace.
        ASSERT_EQ(1, nl::ConfigureNetworkInterface("wlan0", true));
        ASSERT_EQ(0, InitializeStreamingManager());
        // Set only once initialization succeeded, so that TearDown does not expect a clean
        // termination of a manager that never started.
        streaming_ = true;
        ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    }
    // Undoes SetUp: streaming goes first, then the monitor and the interface singleton, and only
    // then does the thread leave the namespace and the testbed disappear.
    void TearDown() override {
        if (streaming_) {
            EXPECT_EQ(0, TerminateStreamingManager());
        }
        nl::TerminateNetworkMonitor();
        nl::NetworkInterface::DestroyInstance();
        inside_.reset();
        bed_.reset();
    }

    // A client socket made in the peer namespace (usable from any thread).
    std::unique_ptr<Client> PeerClient(const std::string& ip, int port) {
        // A socket keeps the namespace it was created in, so only construction and connect need to
        // run inside the peer. The result stays null if the lambda did not run, hence the null
        // check at the caller.
        std::unique_ptr<Client> c;
        EXPECT_TRUE(bed_->Peer().RunInside([&] { c.reset(new Client(ip, port)); }));
        return c;
    }
    std::string PeerExchange(const std::string& ip, int port, const std::string& request) {
        std::string out;
        EXPECT_TRUE(bed_->Peer().RunInside([&] { out = Exchange(ip, port, {request}); }));
        return out;
    }
    // Counts the nodes of a list that the caller must free; no sessions gives a null list and 0.
    size_t RunningSessions() {
        stRunningSession* list = nullptr;
        EXPECT_EQ(0, GetRunningSessionInfo(&list));
        size_t n = 0;
        for (stRunningSession* s = list; s != nullptr; s = s->next) {
            ++n;
        }
        FreeRunningSession(list);
        return n;
    }

    vrx_test::LogCapture log_;
    std::unique_ptr<vrx_test::WlanTestbed> bed_;
    std::unique_ptr<vrx_test::ScopedNetnsEntry> inside_;
    bool streaming_ = false;
};

TEST_F(StreamingNetnsTest, ServersFollowWlan0UpAddressChangeAndDown) {
    ServerAppCallbacks table = TestApp::Table();
    stServer* servers = nullptr;
    int profile = 0;
    // With no address given, starting succeeds even without a usable interface: the list stays
    // empty, but the profile number is valid and serves all later lookups.
    ASSERT_EQ(0, StartServers(&table, nullptr, 0, &servers, &profile));
    EXPECT_EQ(nullptr, servers);  // wlan0 is not up yet
    EXPECT_EQ(100, profile);

    // Up with an address: a server starts and says so.
    ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    // Event counts are cumulative over the test, so each wait names both server id and code; 1000
    // is the first server started.
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1000, NETWORK_ENABLED));
    int port = 0;
    ASSERT_EQ(0, GetStreamingServerPort(profile, "10.77.0.1", &port));
    EXPECT_EQ(kHello, PeerExchange("10.77.0.1", port, "GET /hello HTTP/1.1\r\n\r\n"));

    // A transfer runs while the address changes: the old server stops (and
    // its session with it), a new one starts on the new address.
    std::unique_ptr<Client> streaming = PeerClient("10.77.0.1", port);
    ASSERT_TRUE(streaming && streaming->Connected());
    ASSERT_TRUE(streaming->Send("GET /stream HTTP/1.1\r\n\r\n"));
    // /stream never finishes by itself, so once data has arrived the session is still running when
    // the address changes.
    ASSERT_FALSE(streaming->ReadAtLeast(256 * 1024).empty());
    EXPECT_EQ(1u, RunningSessions());
    ASSERT_EQ(0, nl::TerminateNetworkMonitor());
    ASSERT_TRUE(bed_->WlanChangeAddress("10.77.0.1/24", "10.77.0.9/24"));
    ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1000, NETWORK_DISABLED));
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1001, NETWORK_ENABLED));
    EXPECT_EQ(0u, RunningSessions());
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(profile, "10.77.0.1", &port));
    ASSERT_EQ(0, GetStreamingServerPort(profile, "10.77.0.9", &port));
    EXPECT_EQ(kHello, PeerExchange("10.77.0.9", port, "GET /hello HTTP/1.1\r\n\r\n"));
    streaming.reset();

    // Down: the server stops and says so; nothing listens any more.
    ASSERT_TRUE(bed_->WlanDown());
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1001, NETWORK_DISABLED));
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(profile, "10.77.0.9", &port));
    EXPECT_EQ(nullptr, GetConfiguredServers(1001));
    for (const Event& e : TestApp::Get().Events()) {
        // Request and sent events carry real session ids, so only exceptions are held to session
        // 0.
        if (e.kind == "exception") {
            EXPECT_EQ(0, e.session);  // only the network codes: no session failed
        }
    }
}

TEST_F(StreamingNetnsTest, AddressProfileOnWlan0FollowsItsInterface) {
    ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    nl::NetInfo info;
    // Polls for at most 400 * 25 ms = 10 s until the monitor knows wlan0; if it never does, the
    // address check below fails.
    for (int i = 0; i < 400 && nl::GetNetworkInterface("wlan0", info) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ("10.77.0.1", info.ip);
    ServerAppCallbacks table = TestApp::Table();
    stServer* servers = nullptr;
    int profile = 0;
    // Unlike the test above, the interface is already up, so the server is listed at once, and a
    // profile given by address still reports wlan0.
    ASSERT_EQ(0, StartServers(&table, "10.77.0.1", 0, &servers, &profile));
    ASSERT_NE(nullptr, servers);
    EXPECT_STREQ("wlan0", servers->interface_name);
    FreeServerInfoList(servers);

    ASSERT_TRUE(bed_->WlanDown());
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1000, NETWORK_DISABLED));
    ASSERT_TRUE(bed_->WlanUp());
    // The restarted server gets the next id, 1001, while profile and address stay the same; the
    // address is not added again after the down.
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, 1001, NETWORK_ENABLED));
    int port = 0;
    ASSERT_EQ(0, GetStreamingServerPort(profile, "10.77.0.1", &port));
    EXPECT_EQ(kHello, PeerExchange("10.77.0.1", port, "GET /hello HTTP/1.1\r\n\r\n"));
}

}  // namespace
