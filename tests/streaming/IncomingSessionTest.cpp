// test-labels: threaded
#include "streaming/IncomingSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"
#include "tests/streaming/StreamingTestApp.h"
#include "tests/support/LogCapture.h"

using namespace vrx_upnp::streaming;
using namespace vrx_test_streaming;

namespace {

constexpr const char* kIp = "127.0.0.1";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
const std::string kHello =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(kHeadTimeout); }
    void Start(std::chrono::milliseconds head_timeout) {
        TestApp::Get().Reset();
        ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("vrxlo", kIp, "255.0.0.0"));
        ASSERT_EQ(0, InitializeStreamingManager());
        StreamingManager::GetInstance()->SetHeadTimeout(head_timeout);
        ServerAppCallbacks table = TestApp::Table();
        stServer* servers = nullptr;
        ASSERT_EQ(0, StartServers(&table, kIp, 0, &servers, &profile_));
        ASSERT_NE(nullptr, servers);
        server_id_ = servers->server_id;
        port_ = servers->port;
        FreeServerInfoList(servers);
    }
    void TearDown() override { EXPECT_EQ(0, TerminateStreamingManager()); }

    vrx_test::LogCapture log_;
    int profile_ = 0;
    int server_id_ = 0;
    int port_ = 0;
};

struct WireCase {
    const char* name;
    std::vector<std::string> slices;
    std::string expected;
};

std::vector<WireCase> WireCases() {
    const std::string post = "POST /up HTTP/1.1\r\nContent-Length: 11\r\n\r\n";
    const std::string chunked_post = "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string echo = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
    return {
        {"get whole", {"GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"}, kHello},
        {"get head in three reads, cut inside line ends",
         {"GET /hello HTTP/1.1\r", "\nHost: a\r\n\r", "\n"},
         kHello},
        {"get one byte then the rest", {"G", "ET /hello HTTP/1.0\r\n\r\n"}, kHello},
        {"chunked response",
         {"GET /chunked HTTP/1.1\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n"},
        {"empty payloads", {"GET /empty HTTP/1.1\r\n\r\n"}, "HTTP/1.1 200 OK\r\n\r\n"},
        {"final head", {"HEAD /final-head HTTP/1.1\r\n\r\n"}, "HTTP/1.1 204 No Content\r\n\r\n"},
        {"unformable head",
         {"GET /bad-status HTTP/1.1\r\n\r\n"},
         "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
        // Asking for chunked drops the length, and HTTP/1.0 drops the coding:
        // the body is delimited by the close.
        {"http/1.0 head never chunks",
         {"GET /http10 HTTP/1.1\r\n\r\n"},
         "HTTP/1.0 200 OK\r\n\r\nabc"},
        {"post whole", {post + "hello world"}, echo},
        {"post body with the head and in two more reads", {post + "hel", "lo wor", "ld"}, echo},
        {"post head alone, then body", {post, "hello world"}, echo},
        {"chunked post cut inside sizes and line ends",
         {chunked_post + "5\r", "\nhel", "lo\r", "\n6\r\n world\r\n0\r", "\n\r\n"},
         echo},
        {"chunked post whole", {chunked_post + "b\r\nhello world\r\n0\r\n\r\n"}, echo},
        // As a real client does, the body waits for the 100: sent blindly it
        // may share a read with the head on a loaded machine.
        {"expect 100-continue",
         {"POST /up HTTP/1.1\r\nContent-Length: 11\r\nExpect: 100-continue\r\n\r\n",
          std::string(1, kAwait) + "HTTP/1.1 100 Continue\r\n\r\n", "hello world"},
         "HTTP/1.1 100 Continue\r\n\r\n" + echo},
        {"garbage", {"GARBAGE\r\n\r\n"}, kBadRequest},
        {"bad version", {"GET / HTTP/x.1\r\n\r\n"}, kBadRequest},
        {"header without colon", {"GET / HTTP/1.1\r\nNoColon\r\n\r\n"}, kBadRequest},
        {"bad length, split", {"GET / HTTP/1.1\r\nContent-Len", "gth: 12abc\r\n\r\n"}, kBadRequest},
        {"length and chunked",
         {"GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"},
         kBadRequest},
        {"unknown coding", {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"}, kBadRequest},
        {"bad chunk with the head", {chunked_post + "\r\n"}, kBadRequest},
        {"bad chunk in a later read", {chunked_post, "\r\nxyz"}, kBadRequest},
    };
}

TEST_F(SessionTest, RawRequestsGetExactBytesAndTheConnectionCloses) {
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        EXPECT_EQ(c.expected, Exchange(kIp, port_, c.slices, &closed));
        EXPECT_TRUE(closed);
    }
}

TEST_F(SessionTest, HeadIsDeliveredOnceWithItsFieldsAndTheSessionIds) {
    bool closed = false;
    EXPECT_EQ(kHello,
              Exchange(kIp, port_,
                       {"GET /hello HTTP/1.1\r\nHost: h:1\r\nX-A", "b: 1\r\nDate: x\r\n", "\r\n"},
                       &closed));
    auto requests = TestApp::Get().Requests();
    ASSERT_EQ(1u, requests.size());
    const Request& r = requests[0];
    EXPECT_EQ(server_id_, r.server);
    EXPECT_EQ(server_id_ + 1, r.session);
    EXPECT_EQ("/hello", r.uri);
    EXPECT_EQ("h:1", r.host);
    ASSERT_EQ(1u, r.extra.size());
    EXPECT_EQ("X-Ab", r.extra[0].first);
    EXPECT_TRUE(r.complete);
    auto events = TestApp::Get().Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ("notify", events[0].kind);
    EXPECT_EQ(server_id_ + 1, events[0].session);
    EXPECT_EQ(CONNECTION_ESTABLISHED, events[0].value);
    EXPECT_EQ("request", events[1].kind);
    EXPECT_EQ("sent", events[2].kind);
    EXPECT_EQ(0, events[2].value);  // after the head; the final payload gets none
    EXPECT_EQ(1u, TestApp::Get().Count("sent"));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, PostBodyArrivesInSlicesWithCompleteOnTheLast) {
    // Each slice waits for the server to take the previous one, so the
    // slices cannot merge into one read on a loaded machine.
    Client c(kIp, port_);
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nContent-Length: 11\r\n\r\nhe"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1));
    ASSERT_TRUE(c.Send("llo"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("payload", 1));
    ASSERT_TRUE(c.Send(" world"));
    bool eof = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", c.ReadAll(&eof));
    EXPECT_TRUE(eof);
    auto requests = TestApp::Get().Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("hello world", requests[0].body);
    EXPECT_TRUE(requests[0].complete);
    EXPECT_EQ(11, requests[0].content_length);
    EXPECT_EQ(requests[0].calls, 3);  // request_received, then payload_received twice
}

TEST_F(SessionTest, HeadIsBoundedAt64KiB) {
    const std::string prefix = "GET /hello HTTP/1.1\r\nX-Fill: ";
    // Exactly kMaxHeadBytes including the empty line: served.
    std::string fits = prefix + std::string(kMaxHeadBytes - prefix.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(kMaxHeadBytes, fits.size());
    bool closed = false;
    EXPECT_EQ(kHello, Exchange(kIp, port_, {fits}, &closed));
    // kMaxHeadBytes without the end of the head: refused, whatever comes next.
    std::string too_long = prefix + std::string(kMaxHeadBytes - prefix.size(), 'a');
    closed = false;
    EXPECT_EQ(kBadRequest, Exchange(kIp, port_, {too_long}, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log_.Contains("Request head exceeds"));
}

TEST_F(SessionTest, StopServerTransferClosesWithoutCallbackAndLaterWritesFail) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\n\r\n"));
    ASSERT_FALSE(c.ReadAtLeast(200 * 1024).empty());
    const int session = server_id_ + 1;
    ASSERT_EQ(0, StopServerTransfer(server_id_, session));
    bool eof = false;
    c.ReadAll(&eof);
    EXPECT_TRUE(eof);
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
    char byte = 'x';
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPPayload(server_id_, session, &byte, 1, false));
    ResHeaderInfo head;
    InitializeResponseInfo(&head);
    head.status_code = 200;
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPResponse(server_id_, session, &head, true));
}

TEST_F(SessionTest, WriteCompletingAfterStopServerTransferFindsNoSession) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\n\r\n"));
    // Once the final payload is accepted its write is pending: the client
    // does not read.
    ASSERT_TRUE(TestApp::Get().WaitForResult("SendHTTPPayload"));
    ASSERT_EQ(std::vector<int>{0}, TestApp::Get().Results("SendHTTPPayload"));
    ASSERT_EQ(0, StopServerTransfer(server_id_, server_id_ + 1));
    for (int i = 0; i < 500 && !log_.Contains("info not found"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log_.Contains("Server 1000's Session 1001 info not found"));
    EXPECT_EQ(0u, TestApp::Get().Count("payload"));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, PeerResetDuringTransferIsReportedOnce) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\n\r\n"));
    ASSERT_FALSE(c.ReadAtLeast(128 * 1024).empty());
    c.Reset();
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, server_id_, SOCKET_CLOSED));
    // The session is removed right after its failure is reported.
    stRunningSession* list = nullptr;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(0, GetRunningSessionInfo(&list));
        if (list == nullptr) {
            break;
        }
        FreeRunningSession(list);
        list = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(nullptr, list);
    FreeRunningSession(list);
    EXPECT_EQ(1u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, RunningSessionsListThePeersOfDeliveredRequests) {
    Client idle(kIp, port_);  // connected, no request yet: not listed
    Client a(kIp, port_);
    Client b(kIp, port_);
    ASSERT_TRUE(a.Send("GET /hold HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(b.Send("GET /hold HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 2));
    stRunningSession* list = nullptr;
    ASSERT_EQ(0, GetRunningSessionInfo(&list));
    int count = 0;
    for (stRunningSession* s = list; s != nullptr; s = s->next) {
        EXPECT_STREQ(kIp, s->client_ip);
        EXPECT_EQ(0, s->direction);
        ++count;
    }
    EXPECT_EQ(2, count);
    FreeRunningSession(list);
    EXPECT_EQ(INVALID_PARAMS, GetRunningSessionInfo(nullptr));
}

TEST_F(SessionTest, ConcurrentSessionsEachGetTheirOwnBytes) {
    constexpr int kClients = 12;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    const auto cases = WireCases();
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            for (size_t k = static_cast<size_t>(i) % 4; k < cases.size(); k += 4) {
                if (Exchange(kIp, port_, cases[k].slices) == cases[k].expected) {
                    ++good;
                } else {
                    ADD_FAILURE() << cases[k].name;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_GT(good.load(), kClients);
}

TEST_F(SessionTest, ConnectionsQueuedWhileEveryWorkerIsBusyAreAllServedInOrder) {
    // Every worker held in a notification: the connections behind them wait
    // in the listen queue, and are taken several per accept once the
    // workers are free.
    constexpr int kHeld = kDefaultStreamingThreads;
    constexpr int kClients = kHeld + 2 * static_cast<int>(kAcceptBatch);
    TestApp::Get().CloseNotifyGate();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(new Client(kIp, port_));
        ASSERT_TRUE(clients.back()->Connected());
        ASSERT_TRUE(clients.back()->Send("GET /hello HTTP/1.1\r\n\r\n"));
        // One held connection per worker, each on its own.
        if (i < kHeld) {
            ASSERT_TRUE(TestApp::Get().WaitForGateWaiters(i + 1));
        }
    }
    TestApp::Get().OpenNotifyGate();
    for (auto& c : clients) {
        bool eof = false;
        EXPECT_EQ(kHello, c->ReadAll(&eof));
        EXPECT_TRUE(eof);
    }
    std::vector<int> notified;
    for (const Event& e : TestApp::Get().Events()) {
        if (e.kind == "notify") {
            notified.push_back(e.session);
        }
    }
    std::sort(notified.begin(), notified.end());
    ASSERT_EQ(static_cast<size_t>(kClients), notified.size());
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(server_id_ + 1 + i, notified[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(static_cast<size_t>(kClients), TestApp::Get().Requests().size());
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

class SessionTimeoutTest : public SessionTest {
  protected:
    void SetUp() override { Start(std::chrono::milliseconds(500)); }
};

TEST_F(SessionTimeoutTest, ConnectionWithoutCompleteHeadIsClosedWithoutAnswer) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /hello HTTP/1.1\r\nHost:"));
    bool eof = false;
    EXPECT_EQ("", c.ReadAll(&eof));
    EXPECT_TRUE(eof);
    EXPECT_TRUE(TestApp::Get().WaitForCount("exception", 1, server_id_, SOCKET_CLOSED));
    // A complete head in time is unaffected by the timer.
    EXPECT_EQ(kHello, Exchange(kIp, port_, {"GET /hello HTTP/1.1\r\n\r\n"}));
}

}  // namespace
