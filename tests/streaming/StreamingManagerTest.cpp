// test-labels: threaded
#include "streaming/StreamingManager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "tests/streaming/StreamingTestApp.h"
#include "tests/support/LogCapture.h"

using namespace vrx_upnp::streaming;
using namespace vrx_test_streaming;
namespace nl = vrx_upnp::network_layer;

namespace {

// These tests run the server side of the streaming API on loopback addresses that are reported to
// the network layer as interfaces. TestApp answers requests by path from the layer's callbacks and
// records them as events, while Exchange and Client act as the remote side. Callbacks and
// interface changes arrive on other threads, so a test waits for an event or a log line before it
// checks what follows from it. The fixture clears the recorded events and creates the manager for
// each test; a test that terminates the manager has to create it again, because TearDown expects
// to terminate one.
const std::string kHello =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";

// What a start returned, in a form that needs no freeing. The entries of servers and ips belong
// together by index, and both are empty when no list came back.
struct Started {
    int rc = -1;
    int profile = 0;
    std::vector<stServer> servers;  // copies of the nodes (strings dropped)
    std::vector<std::string> ips;
};

// Starts the test application on one address, or on the active interfaces when ip is null. Port 0
// leaves the choice to the system, so tests read the real port from the result.
Started Start(const char* ip, int port = 0) {
    ServerAppCallbacks table = TestApp::Table();
    stServer* list = nullptr;
    Started s;
    s.rc = StartServers(&table, ip, port, &list, &s.profile);
    for (stServer* n = list; n != nullptr; n = n->next) {
        // A shallow copy: once the list is freed below, only its numbers may be read. The address
        // is kept separately as a string for that reason.
        s.servers.push_back(*n);
        s.ips.push_back(n->ip != nullptr ? n->ip : "");
    }
    FreeServerInfoList(list);
    return s;
}

// The newest recorded event of this kind and value, since later matches overwrite earlier ones.
// Without a match the kind is empty and the numbers are -1, so wait for the event first.
Event LastEvent(const std::string& kind, long long value) {
    Event last{"", -1, -1, -1};
    for (const Event& e : TestApp::Get().Events()) {
        if (e.kind == kind && e.value == value) {
            last = e;
        }
    }
    return last;
}

class ManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the manager exists, so the counts a test waits for start from zero.
        TestApp::Get().Reset();
        ASSERT_EQ(0, InitializeStreamingManager());
    }
    void TearDown() override { EXPECT_EQ(0, TerminateStreamingManager()); }

    // A host-reported interface on a loopback address of its own.
    static void AddInterface(const std::string& name, const std::string& ip) {
        ASSERT_EQ(0, nl::NotifyNICAdded(name, ip, "255.0.0.0"));
    }

    vrx_test::LogCapture log_;
};

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            // Threads appear as numeric names; the test for a dot leaves out "." and "..".
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

TEST_F(ManagerTest, ProfileServerAndSessionIdsFollowTheirSchemes) {
    AddInterface("vrxa", "127.0.0.2");
    // Taken before the first start, because that start creates the worker pool. The second start
    // below must leave the count unchanged, which shows that profiles share the pool.
    const int threads_before = ThreadCount();
    Started first = Start("127.0.0.2");
    EXPECT_EQ(threads_before + kDefaultStreamingThreads, ThreadCount());  // pool of the first start
    ASSERT_EQ(0, first.rc);
    EXPECT_EQ(100, first.profile);
    ASSERT_EQ(1u, first.servers.size());
    EXPECT_EQ(1000, first.servers[0].server_id);
    EXPECT_EQ("127.0.0.2", first.ips[0]);

    // An address of no interface fails and uses up no id.
    EXPECT_EQ(NETWORK_INFO_NOT_FOUND, Start("127.0.0.99").rc);
    EXPECT_TRUE(log_.Contains("Network Info Not found for interface 127.0.0.99"));

    Started second = Start("127.0.0.2");
    ASSERT_EQ(0, second.rc);
    EXPECT_EQ(threads_before + kDefaultStreamingThreads, ThreadCount());
    // Profile 101 and server 1001 follow directly on 100 and 1000, although a start failed in
    // between.
    EXPECT_EQ(101, second.profile);
    ASSERT_EQ(1u, second.servers.size());
    EXPECT_EQ(1001, second.servers[0].server_id);

    EXPECT_EQ(kHello,
              Exchange("127.0.0.2", first.servers[0].port, {"GET /hello HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(kHello,
              Exchange("127.0.0.2", first.servers[0].port, {"GET /hello HTTP/1.1\r\n\r\n"}));
    auto requests = TestApp::Get().Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(1000, requests[0].server);
    // Sessions are numbered apart from servers: 1001 is here the first session of server 1000 and
    // at the same time the id of the second server. Requests are sorted by server and session, so
    // index 0 is the earlier one.
    EXPECT_EQ(1001, requests[0].session);
    EXPECT_EQ(1002, requests[1].session);

    // Returns a list of one node that the caller must free; an unknown or negative id gives null.
    stServer* one = GetConfiguredServers(1001);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1001, one->server_id);
    EXPECT_STREQ("vrxa", one->interface_name);
    EXPECT_EQ(second.servers[0].port, one->port);
    EXPECT_EQ(nullptr, one->next);
    FreeServerInfoList(one);
    EXPECT_EQ(nullptr, GetConfiguredServers(1002));
    EXPECT_EQ(nullptr, GetConfiguredServers(-1));
    // The same address and port as the list, without it.
    std::string address;
    int address_port = 0;
    EXPECT_EQ(0, GetServerAddress(1000, address, address_port));
    EXPECT_EQ("127.0.0.2", address);
    EXPECT_EQ(first.servers[0].port, address_port);
    EXPECT_EQ(SERVER_NOT_FOUND, GetServerAddress(1002, address, address_port));
    EXPECT_EQ(INVALID_PARAMS, GetServerAddress(-1, address, address_port));

    int port = 0;
    EXPECT_EQ(0, GetStreamingServerPort(100, "127.0.0.2", &port));
    EXPECT_EQ(first.servers[0].port, port);
    // The address is compared as text, so a trailing space is enough to miss.
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(100, "127.0.0.2 ", &port));
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(102, "127.0.0.2", &port));

    EXPECT_EQ(0, StopServers(100));
    // The first stop removed the profile together with its server, so both ids are unknown from
    // here on and the port refuses connections.
    EXPECT_EQ(SERVER_NOT_FOUND, StopServers(100));
    EXPECT_EQ(nullptr, GetConfiguredServers(1000));
    EXPECT_EQ(SERVER_NOT_FOUND, GetServerAddress(1000, address, address_port));
    EXPECT_EQ("<connect failed>",
              Exchange("127.0.0.2", first.servers[0].port, {"GET /hello HTTP/1.1\r\n\r\n"}));
}

TEST_F(ManagerTest, TakenPortIsSkippedForTheNextFreeOne) {
    AddInterface("vrxa", "127.0.0.2");
    Started probe = Start("127.0.0.2");  // holds an ephemeral port
    ASSERT_EQ(0, probe.rc);
    const int taken = probe.servers[0].port;
    // Asks for a port that is certainly in use, since the first server still listens on it.
    Started next = Start("127.0.0.2", taken);
    ASSERT_EQ(0, next.rc);
    ASSERT_EQ(1u, next.servers.size());
    EXPECT_GT(next.servers[0].port, taken);
    // The search goes upward: with 40000 taken, a result from 40001 to 40099 is accepted.
    EXPECT_LT(next.servers[0].port, taken + 100);
    EXPECT_EQ(kHello, Exchange("127.0.0.2", next.servers[0].port, {"GET /hello HTTP/1.1\r\n\r\n"}));
}

TEST_F(ManagerTest, ArgumentsAreCheckedFirst) {
    ServerAppCallbacks table = TestApp::Table();
    ServerAppCallbacks partial = table;
    // One missing callback is enough for the whole table to be refused.
    partial.payload_sent = nullptr;
    stServer* list = nullptr;
    int profile = 0;
    EXPECT_EQ(INVALID_PARAMS, StartServers(&table, nullptr, 0, nullptr, &profile));
    EXPECT_EQ(INVALID_PARAMS, StartServers(&table, nullptr, 0, &list, nullptr));
    EXPECT_EQ(INVALID_PARAMS, StartServers(&table, nullptr, -1, &list, &profile));
    EXPECT_EQ(INVALID_PARAMS, StartServers(&partial, nullptr, 0, &list, &profile));
    EXPECT_EQ(INVALID_PARAMS, StartServers(nullptr, nullptr, 0, &list, &profile));
    EXPECT_EQ(INVALID_PARAMS, StopServers(0));
    // Zero is not a valid profile id, while 999 is valid in form and merely unknown, hence the
    // different code.
    EXPECT_EQ(SERVER_NOT_FOUND, StopServers(999));
    int port = 0;
    EXPECT_EQ(INVALID_PARAMS, GetStreamingServerPort(0, "127.0.0.1", &port));
    EXPECT_EQ(INVALID_PARAMS, GetStreamingServerPort(100, nullptr, &port));
    EXPECT_EQ(INVALID_PARAMS, GetStreamingServerPort(100, "127.0.0.1", nullptr));
    EXPECT_EQ(INVALID_PARAMS, StopServerTransfer(-1, 1));
    EXPECT_EQ(INVALID_PARAMS, StopServerTransfer(1, -1));
    EXPECT_EQ(SERVER_NOT_FOUND, StopServerTransfer(4242, 1));

    AddInterface("vrxa", "127.0.0.2");
    Started s = Start("127.0.0.2");
    ASSERT_EQ(0, s.rc);
    const int server = s.servers[0].server_id;
    ResHeaderInfo head;
    InitializeResponseInfo(&head);
    // The head is valid, so the calls below fail because of the one argument that each of them
    // varies.
    head.status_code = 200;
    EXPECT_EQ(INVALID_PARAMS, SendHTTPResponse(server, -1, &head, true));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPResponse(-1, 1, &head, true));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPResponse(server, 1, nullptr, true));
    EXPECT_EQ(SERVER_NOT_FOUND, SendHTTPResponse(4242, 1, &head, true));
    // The server exists but has had no connection, so whatever session id is given must be
    // unknown.
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPResponse(server, server + 7, &head, true));
    char byte = 'x';
    EXPECT_EQ(INVALID_PARAMS, SendHTTPPayload(server, -1, &byte, 1, false));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPPayload(server, 1, nullptr, 1, false));
    EXPECT_EQ(SERVER_NOT_FOUND, SendHTTPPayload(4242, 1, &byte, 1, false));
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPPayload(server, server + 7, &byte, 1, false));
    // Client sessions are reached through the same call under this server id. It counts as known,
    // so the missing session is what gets reported.
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPPayload(kClientServerId, 101, &byte, 1, false));
    EXPECT_TRUE(log_.Contains("Invalid params."));
}

TEST_F(ManagerTest, AllInterfaceProfilesFollowInterfacesAndAddressProfilesTheirOwn) {
    AddInterface("vrxa", "127.0.0.2");
    AddInterface("vrxb", "127.0.0.3");
    std::vector<nl::NetInfo> active;
    // The machine may have active interfaces besides the two added here, so the expected number of
    // servers is taken from the network layer.
    nl::GetActiveSelectedNetworkInterfaces(&active);
    Started all = Start(nullptr);
    ASSERT_EQ(0, all.rc);
    EXPECT_EQ(active.size(), all.servers.size());
    Started own = Start("127.0.0.2");
    ASSERT_EQ(0, own.rc);

    // A new interface gets a server for the all-interfaces profile only.
    AddInterface("vrxc", "127.0.0.4");
    // The server for a new interface is started on another thread, so its port can be asked for
    // only after this event. The value -1 accepts the event from whichever server sends it.
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, -1, NETWORK_ENABLED));
    const Event enabled = LastEvent("exception", NETWORK_ENABLED);
    const int vrxc_server = enabled.server;
    // The event concerns a server as a whole, so its session is 0.
    EXPECT_EQ(0, enabled.session);
    int port = 0;
    ASSERT_EQ(0, GetStreamingServerPort(all.profile, "127.0.0.4", &port));
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(own.profile, "127.0.0.4", &port));
    Client held("127.0.0.4", port);
    ASSERT_TRUE(held.Send("GET /hold HTTP/1.1\r\n\r\n"));
    // The /hold path gets no answer. Waiting for the request makes sure that an open session
    // exists when the interface is removed.
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1, vrxc_server));

    // It goes away: its server stops, with its session, and says so once.
    ASSERT_EQ(0, nl::NotifyNICRemoved("vrxc"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, vrxc_server, NETWORK_DISABLED));
    bool eof = false;
    held.ReadAll(&eof);
    EXPECT_TRUE(eof);
    EXPECT_EQ(nullptr, GetConfiguredServers(vrxc_server));
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(all.profile, "127.0.0.4", &port));

    // It comes back: a new server with a new id.
    AddInterface("vrxc", "127.0.0.4");
    // Counts run over the whole test, so the second event is the one for the returned interface.
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 2, -1, NETWORK_ENABLED));
    const int again = LastEvent("exception", NETWORK_ENABLED).server;
    EXPECT_GT(again, vrxc_server);
    ASSERT_EQ(0, GetStreamingServerPort(all.profile, "127.0.0.4", &port));
    EXPECT_EQ(kHello, Exchange("127.0.0.4", port, {"GET /hello HTTP/1.1\r\n\r\n"}));

    // The address profile's interface moves to a new address: both of its
    // profiles follow it there.
    ASSERT_EQ(0, nl::NotifyNICRemoved("vrxa"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 2, -1, NETWORK_DISABLED));
    AddInterface("vrxa", "127.0.0.5");
    // Two of the four events came from vrxc. The other two belong to the new address, one for the
    // all-interfaces profile and one for the profile that was started on vrxa's old address.
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 4, -1, NETWORK_ENABLED));
    EXPECT_EQ(0, GetStreamingServerPort(own.profile, "127.0.0.5", &port));
    EXPECT_EQ(0, GetStreamingServerPort(all.profile, "127.0.0.5", &port));
    // The profile moved rather than grew: its old address is no longer served.
    EXPECT_EQ(SERVER_NOT_FOUND, GetStreamingServerPort(own.profile, "127.0.0.2", &port));
    nl::NotifyNICRemoved("vrxa");
    nl::NotifyNICRemoved("vrxc");
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 5, -1, NETWORK_DISABLED));
}

TEST_F(ManagerTest, AllInterfacesWithNoneActiveStillGivesAProfile) {
    std::vector<nl::NetInfo> active;
    nl::GetActiveSelectedNetworkInterfaces(&active);
    // Walks a copy of the list, so removing interfaces does not disturb the loop.
    for (const nl::NetInfo& n : active) {
        nl::NotifyNICRemoved(n.name);
    }
    Started all = Start(nullptr);
    EXPECT_EQ(0, all.rc);
    EXPECT_EQ(100, all.profile);
    // Having no interface is not an error: the profile id is given out with an empty server list.
    EXPECT_TRUE(all.servers.empty());
}

TEST_F(ManagerTest, TerminationDuringTransfersStopsEveryCallback) {
    AddInterface("vrxa", "127.0.0.2");
    Started s = Start("127.0.0.2");
    ASSERT_EQ(0, s.rc);
    constexpr int kClients = 6;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        readers.emplace_back([&, i] {
            Client c("127.0.0.2", s.servers[0].port);
            // Even clients receive a stream without end. Odd ones announce 9 bytes and send 8, so
            // their sessions are still waiting for the rest of the body when the manager goes
            // away.
            c.Send(i % 2 == 0 ? "GET /stream HTTP/1.1\r\n\r\n"
                              : "POST /up HTTP/1.1\r\nContent-Length: 9\r\n\r\nunfinish");
            bool eof = false;
            while (!eof && !stop) {
                c.ReadAtLeast(1 << 20, std::chrono::milliseconds(200));
                pollfd p{c.Fd(), POLLIN, 0};
                char buf[4096];
                // ReadAtLeast does not tell a close from its time limit. Peeking does: 0 bytes on
                // a readable socket means the server closed, and data that is there stays for the
                // next read.
                if (::poll(&p, 1, 0) == 1 && ::recv(c.Fd(), buf, sizeof(buf), MSG_PEEK) == 0) {
                    eof = true;
                }
            }
        });
    }
    // Both waits make sure that transfers are really running: 18 sent events from the streaming
    // clients and a request from each of the 6 clients.
    ASSERT_TRUE(TestApp::Get().WaitForCount("sent", 3 * kClients));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", kClients));
    ASSERT_EQ(0, TerminateStreamingManager());
    // Counted after termination has returned. If the number is the same 200 ms later, no callback
    // came after that point.
    const size_t after = TestApp::Get().Events().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(after, TestApp::Get().Events().size());
    EXPECT_EQ(nullptr, StreamingManager::Peek());
    // Set only after the checks, so the clients are not told to give up while the manager is being
    // terminated.
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    ASSERT_EQ(0, InitializeStreamingManager());  // for TearDown
}

TEST_F(ManagerTest, TerminateFromACallbackIsRefused) {
    AddInterface("vrxa", "127.0.0.2");
    Started s = Start("127.0.0.2");
    ASSERT_EQ(0, s.rc);
    // The callback still answers after its refused call, which shows that the server keeps
    // working.
    EXPECT_EQ("HTTP/1.1 204 No Content\r\n\r\n",
              Exchange("127.0.0.2", s.servers[0].port, {"GET /terminate HTTP/1.1\r\n\r\n"}));
    // No wait is needed: the callback records the result before it sends the answer that was just
    // read.
    EXPECT_EQ(std::vector<int>{MANAGER_TERMINATE_FAILED},
              TestApp::Get().Results("TerminateStreamingManager"));
    EXPECT_NE(nullptr, StreamingManager::Peek());
}

// Every free descriptor below the limit is taken, so accept fails with
// EMFILE until they are given back.
class DescriptorsExhausted {
  public:
    // Lowers the limit to just above the highest open descriptor and fills the gaps below it. With
    // 0, 1, 2 and 5 open the limit becomes 6, duplicates take 3 and 4, and the next request for a
    // descriptor fails.
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (dirent* e = readdir(d)) {
                highest = std::max(highest, std::atoi(e->d_name));
            }
            closedir(d);
        }
        rlimit low = saved_;
        // Descriptor numbers must stay below the limit, so one more than the highest leaves no
        // number above it. Descriptors that are open already keep working.
        low.rlim_cur = static_cast<rlim_t>(highest + 1);
        ok_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int i = 0; ok_ && i < highest + 1; ++i) {
            int fd = ::dup(0);
            // A failed duplicate means that no free number is left, which is the state wanted
            // here.
            if (fd < 0) {
                break;
            }
            fillers_.push_back(fd);
        }
    }
    ~DescriptorsExhausted() { Release(); }
    bool ok() const { return ok_; }
    // May run twice, from the test and again from the destructor. Emptying the list keeps the
    // second run from closing numbers that have been reused since; setting the saved limit again
    // changes nothing.
    void Release() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        fillers_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    bool ok_ = false;
    std::vector<int> fillers_;
};

TEST_F(ManagerTest, AcceptFailingForLackOfDescriptorsIsRetried) {
    // An interface no other test adds: one that is known already brings no
    // event, and its log line below would never come.
    AddInterface("vrxf", "127.0.0.6");
    // The interface event must be delivered before descriptors run out: the
    // sanitizers' first check of a dynamic type needs a descriptor of its
    // own, and without one reports a false invalid-vptr error.
    for (int i = 0; i < 2000 && !log_.Contains("NW event arrived for interface name vrxf"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(log_.Contains("NW event arrived for interface name vrxf"));
    Started s = Start("127.0.0.6");
    ASSERT_EQ(0, s.rc);
    Client c("127.0.0.6", s.servers[0].port, false);  // its descriptor exists before the limit
    {
        // Lives in its own block so that a failing assertion inside it still gives the descriptors
        // back.
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.ok());
        // The kernel finishes the handshake for a listening socket without an accept, and the
        // client's socket exists already, so neither needs a new descriptor.
        ASSERT_TRUE(c.Connect());  // completes in the kernel's backlog
        ASSERT_TRUE(c.Send("GET /hello HTTP/1.1\r\n\r\n"));
        // Waits up to about 5 seconds for the failure to be logged before the descriptors are
        // given back.
        for (int i = 0; i < 1000 && !log_.Contains("Accept failed on server"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        exhausted.Release();
    }
    EXPECT_TRUE(log_.Contains("Accept failed on server 1000"));
    bool eof = false;
    // The connection and its request stayed in the kernel during the shortage, so a later accept
    // can still serve them in full.
    EXPECT_EQ(kHello, c.ReadAll(&eof));
    EXPECT_TRUE(eof);
}

}  // namespace
