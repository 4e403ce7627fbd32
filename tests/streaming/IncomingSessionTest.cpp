// test-labels: threaded
#include "streaming/IncomingSession.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"
#include "tests/streaming/StreamingTestApp.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramCommand.h"
#include "utils/HTTPParser.h"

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
    void Start(std::chrono::milliseconds head_timeout,
               std::chrono::milliseconds body_idle = kBodyIdleTimeout) {
        TestApp::Get().Reset();
        ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("vrxlo", kIp, "255.0.0.0"));
        ASSERT_EQ(0, InitializeStreamingManager());
        StreamingManager::GetInstance()->SetHeadTimeout(head_timeout);
        StreamingManager::GetInstance()->SetBodyIdleTimeout(body_idle);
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
        {"empty request target", {"GET  HTTP/1.1\r\n\r\n"}, kBadRequest},
        {"header without colon", {"GET / HTTP/1.1\r\nNoColon\r\n\r\n"}, kBadRequest},
        {"bad length, split", {"GET / HTTP/1.1\r\nContent-Len", "gth: 12abc\r\n\r\n"}, kBadRequest},
        {"length and chunked",
         {"GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"},
         kBadRequest},
        {"unknown coding", {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"}, kBadRequest},
        {"bad chunk with the head", {chunked_post + "\r\n"}, kBadRequest},
        {"bad chunk in a later read", {chunked_post, "\r\nxyz"}, kBadRequest},
        {"chunk size without digits",
         {chunked_post + "5\r\nhello\r\n5\r\nworld\r\n", "xx\r\nmore\r\n0\r\n\r\n"},
         kBadRequest},
        {"chunk data without its CR LF", {chunked_post + "5\r\nhelloXX3\r\nabc"}, kBadRequest},
        {"negative chunk size after a chunk",
         {chunked_post + "5\r\nhello\r\n", "-5\r\n"},
         kBadRequest},
        {"two different lengths",
         {"POST /up HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 5\r\n\r\nhello"},
         kBadRequest},
        // A body goes to the payload callback whatever the method; the file
        // is served and the connection closes.
        {"get with a body after the head",
         {"GET /hello HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "X"},
         kHello},
        {"get with a chunked body",
         {"GET /hello HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nX\r\n0\r\n\r\n"},
         kHello},
        // The head announces chunked coding, so the answer to a POST is framed.
        {"chunked answer to a post",
         {"POST /chunked-echo HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB\r\nhello world\r\n0\r\n\r\n"},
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
    // Once the final payload is accepted and its first bytes are out, its
    // write is pending: the client reads no more than the first bytes (the
    // head alone may come first, when the payload is slow to come).
    ASSERT_TRUE(TestApp::Get().WaitForResult("SendHTTPPayload"));
    ASSERT_EQ(std::vector<int>{0}, TestApp::Get().Results("SendHTTPPayload"));
    std::string got = c.ReadUntil("\r\n\r\n");
    const std::string::size_type end = got.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    if (got.size() == end + 4) {
        got += c.ReadAtLeast(1);
    }
    ASSERT_GT(got.size(), end + 4);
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

TEST_F(SessionTest, ConnectionsQueuedWhileTheAcceptingThreadIsHeldAreAllServedInOrder) {
    // The first connection is served by the accepting thread, which its
    // notification holds: the connections behind it wait in the listen
    // queue, and are taken several per accept once it is free.
    constexpr int kClients = 1 + 2 * static_cast<int>(kAcceptBatch);
    TestApp::Get().CloseNotifyGate();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(new Client(kIp, port_));
        ASSERT_TRUE(clients.back()->Connected());
        ASSERT_TRUE(clients.back()->Send("GET /hello HTTP/1.1\r\n\r\n"));
        if (i == 0) {
            ASSERT_TRUE(TestApp::Get().WaitForGateWaiters(1));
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

TEST_F(SessionTest, BodyOfAGetReachesThePayloadCallback) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /hold HTTP/1.1\r\nContent-Length: 3\r\n\r\nX"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1));
    ASSERT_TRUE(c.Send("YZ"));
    ASSERT_TRUE(TestApp::Get().WaitFor([] { return TestApp::Get().CountLocked("payload") >= 1; }));
    auto requests = TestApp::Get().Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("XYZ", requests[0].body);
    EXPECT_TRUE(requests[0].complete);
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

// A client that goes away is noticed even while the application writes
// nothing (a request it holds, with or without a body): every descriptor is
// released and the application hears once per session.
TEST_F(SessionTest, ClientsThatCloseReleaseTheirDescriptors) {
    const std::vector<std::vector<std::string>> requests = {
        {"GET /hold HTTP/1.1\r\nContent-Length: 1\r\n\r\nX"},
        {"GET /hold HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "X"},
        {"HEAD /hold HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "X"},
        {"GET /hold HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nX\r\n0\r\n\r\n"},
        {"GET /hold HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nX"},
        {"GET /hold HTTP/1.1\r\n\r\n"},
    };
    constexpr int kRounds = 40;
    const int baseline = OpenDescriptors();
    size_t sent = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Client>> clients;
        for (const auto& slices : requests) {
            clients.emplace_back(new Client(kIp, port_));
            ASSERT_TRUE(clients.back()->Connected());
            ASSERT_TRUE(clients.back()->Send(slices[0]));
            ++sent;
        }
        ASSERT_TRUE(TestApp::Get().WaitForCount("request", sent));
        for (size_t i = 0; i < requests.size(); ++i) {
            for (size_t k = 1; k < requests[i].size(); ++k) {
                ASSERT_TRUE(clients[i]->Send(requests[i][k]));
            }
        }
    }
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", sent, server_id_, SOCKET_CLOSED));
    EXPECT_TRUE(DescriptorsFallTo(baseline))
        << OpenDescriptors() << " open, " << baseline << " before";
    EXPECT_EQ(sent, TestApp::Get().Count("exception"));
    // Each session is removed right after its failure is reported.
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
}

// A body that breaks off malformed after request_received: the client gets
// its 400 and the application hears of it, once.
TEST_F(SessionTest, MalformedBodyAfterTheHeadIsAnsweredAndReported) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1));
    ASSERT_TRUE(c.Send("-5\r\n"));
    bool eof = false;
    EXPECT_EQ(kBadRequest, c.ReadAll(&eof));
    EXPECT_TRUE(eof);
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, server_id_, SOCKET_CLOSED));
    EXPECT_EQ(1u, TestApp::Get().Count("exception"));
    EXPECT_EQ(0u, TestApp::Get().Count("payload"));
}

// Once a response is on its way a 400 would land inside it: the session is
// only closed and reported.
TEST_F(SessionTest, MalformedBodyDuringTheResponseClosesWithoutASecondHead) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string got = c.ReadAtLeast(128 * 1024);
    ASSERT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(c.Send("zz\r\n"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("exception", 1, server_id_, SOCKET_CLOSED));
    bool eof = false;
    const std::string rest = c.ReadAll(&eof);
    EXPECT_TRUE(eof);
    EXPECT_EQ(std::string::npos, (got + rest).find("400"));
    EXPECT_EQ(1u, TestApp::Get().Count("exception"));
}

// A payload of several chunks goes out framed chunk by chunk, straight from
// the caller's buffer; the parser reads back exactly the payload.
TEST_F(SessionTest, PayloadOfSeveralChunksIsFramedExactly) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /big-chunked HTTP/1.1\r\n\r\n"));
    bool eof = false;
    std::string got = c.ReadAll(&eof);
    ASSERT_TRUE(eof);
    const std::string body = BigChunkedBody();
    EXPECT_NE(std::string::npos, got.find("\r\n\r\n80000\r\n"));
    EXPECT_NE(std::string::npos, got.find("\r\n7\r\n"));
    auto info = boost::make_shared<vrx_upnp::utils::HTTPInfo>();
    ASSERT_EQ(0, vrx_upnp::utils::HTTPParser::Parse(&got[0], static_cast<unsigned int>(got.size()),
                                                    info));
    EXPECT_EQ(vrx_upnp::utils::STATE_COMPLETE, info->GetState());
    std::string parsed;
    info->ReadBody(parsed);
    EXPECT_TRUE(parsed == body) << parsed.size() << " bytes";
}

// Session ids run to INT_MAX, then again from 1, and skip ids in use.
TEST_F(SessionTest, SessionIdsWrapAndSkipIdsInUse) {
    boost::shared_ptr<TCPServer> server = StreamingManager::GetInstance()->GetServer(server_id_);
    ASSERT_TRUE(server);
    // The session waiting for the next connection already has its id.
    server->SetNextSessionId(INT_MAX);
    std::vector<std::unique_ptr<Client>> clients;
    auto hold = [&](size_t count) {
        clients.emplace_back(new Client(kIp, port_));
        ASSERT_TRUE(clients.back()->Send("GET /hold HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(TestApp::Get().WaitForCount("request", count));
    };
    hold(1);
    hold(2);
    hold(3);
    // 1 and 2 are taken now: the id after the one chosen for the next
    // connection skips them.
    server->SetNextSessionId(1);
    hold(4);
    hold(5);
    std::vector<int> ids;
    for (const Request& r : TestApp::Get().Requests()) {
        ids.push_back(r.session);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int>{1, 2, 3, server_id_ + 1, INT_MAX}), ids);
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

// The means to pace a response by the client's reading: how much the
// socket takes now, and a notice when it takes more.
TEST_F(SessionTest, SendRoomAndWritableNoticePaceAStalledReader) {
    if (vrx_test::RunsUnderEmulator()) {
        // qemu-user answers SO_MEMINFO as an int option, so the room comes
        // from the older kernels' estimate, which does not promise that a
        // write of that size completes at once.
        GTEST_SKIP() << "the emulator does not pass SO_MEMINFO through";
    }
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /hold HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1));
    const int session = server_id_ + 1;
    ResHeaderInfo head;
    InitializeResponseInfo(&head);
    head.version = HTTP_1_1;
    head.status_code = 200;
    ASSERT_EQ(0, SendHTTPResponse(server_id_, session, &head, false));
    ASSERT_TRUE(TestApp::Get().WaitForCount("sent", 1));
    // A socket with room answers at once.
    ASSERT_EQ(0, NotifyWhenWritable(server_id_, session));
    ASSERT_TRUE(TestApp::Get().WaitForCount("sent", 2));
    static std::vector<char> piece(4 << 20, 'p');
    unsigned int room = 0;
    size_t sent = 2;
    size_t body_bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(0, GetSendRoom(server_id_, session, &room));
        if (room == 0) {
            break;
        }
        // At most the room: the write completes at once, the client reading
        // nothing.
        const unsigned int length =
            std::min<unsigned int>(room, static_cast<unsigned int>(piece.size()));
        ASSERT_EQ(0, SendHTTPPayload(server_id_, session, piece.data(), length, false));
        body_bytes += length;
        ASSERT_TRUE(TestApp::Get().WaitForCount("sent", ++sent));
    }
    ASSERT_EQ(0u, room);
    ASSERT_EQ(0, NotifyWhenWritable(server_id_, session));
    EXPECT_EQ(sent, TestApp::Get().Count("sent"));
    // Everything read: whatever the kernel's buffer sizes, the socket takes
    // more now.
    ASSERT_LE(body_bytes, c.ReadAtLeast(body_bytes).size());
    EXPECT_TRUE(TestApp::Get().WaitForCount("sent", sent + 1));
    EXPECT_EQ(SESSION_NOT_FOUND, GetSendRoom(server_id_, session + 1, &room));
    EXPECT_EQ(SESSION_NOT_FOUND, NotifyWhenWritable(server_id_, session + 1));
    EXPECT_EQ(INVALID_PARAMS, GetSendRoom(server_id_, session, nullptr));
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

// The head time-out is armed only when the first read finds no complete
// head: a client that connects and sends nothing meets it too.
TEST_F(SessionTimeoutTest, SilentConnectionIsClosedWithoutAnswer) {
    Client c(kIp, port_);
    bool eof = false;
    EXPECT_EQ("", c.ReadAll(&eof));
    EXPECT_TRUE(eof);
    EXPECT_TRUE(TestApp::Get().WaitForCount("exception", 1, server_id_, SOCKET_CLOSED));
    EXPECT_EQ(kHello, Exchange(kIp, port_, {"GET /hello HTTP/1.1\r\n\r\n"}));
}

}  // namespace

namespace {

class BodyIdleTest : public SessionTest {
  protected:
    void SetUp() override { Start(kHeadTimeout, std::chrono::milliseconds(300)); }
};

// A body that stops bringing bytes ends like a closed socket: no answer,
// one exception_callback, the descriptor released.
TEST_F(BodyIdleTest, StalledBodiesEndAsAClosedSocket) {
    struct Case {
        const char* name;
        std::string head;
        std::string await;  // read before the body starts
        std::string body;
    };
    const Case cases[] = {
        {"after the head", "POST /up HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", "", "x"},
        {"after 100 Continue",
         "POST /up HTTP/1.1\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n", ""},
        {"inside a chunk", "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "",
         "5\r\nhel"},
        {"get with a body", "GET /hold HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "", "x"},
    };
    const int baseline = OpenDescriptors();
    size_t exceptions = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(kIp, port_);
        ASSERT_TRUE(c.Send(k.head + k.body));
        if (!k.await.empty()) {
            EXPECT_EQ(k.await, c.ReadUntil(k.await));
        }
        bool eof = false;
        EXPECT_EQ("", c.ReadAll(&eof));
        EXPECT_TRUE(eof);
        EXPECT_TRUE(
            TestApp::Get().WaitForCount("exception", ++exceptions, server_id_, SOCKET_CLOSED));
    }
    EXPECT_TRUE(DescriptorsFallTo(baseline));
    EXPECT_TRUE(log_.Contains("No body byte in 300 ms"));
    EXPECT_EQ(exceptions, TestApp::Get().Count("exception"));
}

// Each byte restarts the limit: a slow body that keeps coming is received.
TEST_F(BodyIdleTest, ABodyThatKeepsComingIsReceived) {
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nContent-Length: 4\r\n\r\n"));
    ASSERT_TRUE(TestApp::Get().WaitForCount("request", 1));
    for (size_t i = 0; i < 4; ++i) {
        // Well inside the limit each time, whatever the machine's speed:
        // the next byte waits only for the last to be taken.
        ASSERT_TRUE(c.Send(std::string(1, static_cast<char>('a' + i))));
        ASSERT_TRUE(TestApp::Get().WaitForCount("payload", i + 1));
    }
    bool eof = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", c.ReadAll(&eof));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

// File payloads (sendfile) and the end of a connection: the server shuts
// its side down right after the last byte and lets go once the peer has
// closed, or after a bounded drain.

// Bounded wait for a condition of the server's state (not of time).
bool Eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t RunningSessions() {
    stRunningSession* list = nullptr;
    if (GetRunningSessionInfo(&list) != 0) {
        return 0;
    }
    size_t n = 0;
    for (stRunningSession* s = list; s != nullptr; s = s->next) {
        ++n;
    }
    FreeRunningSession(list);
    return n;
}

int TcpState(int fd) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

// Sessions that serve a file of the test's own.
class FileSessionTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        char dir[] = "/tmp/vrx_file_payload_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override {
        SessionTest::TearDown();
        ::unlink(file_.c_str());
        ::rmdir(dir_.c_str());
    }

    // A file of `size` bytes that differ from piece to piece.
    std::string MakeFile(size_t size) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>(i * 7 + i / kFilePiece);
        }
        file_ = dir_ + "/media.bin";
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(size), ::write(fd, content.data(), size));
        ::close(fd);
        TestApp::Get().SetFile(file_);
        return content;
    }

    std::string dir_;
    std::string file_;
};

TEST_F(FileSessionTest, FileBodyGoesOutPieceByPieceAndEachIsReported) {
    const size_t size = 3 * kFilePiece + 7;
    const std::string content = MakeFile(size);
    const int descriptors = OpenDescriptors();
    bool closed = false;
    const std::string got = Exchange(kIp, port_, {"GET /file HTTP/1.1\r\n\r\n"}, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + content,
              got);
    // payload_sent(0) after the head, then one per piece but the last.
    std::vector<long long> sent;
    for (const Event& e : TestApp::Get().Events()) {
        if (e.kind == "sent") {
            sent.push_back(e.value);
        }
    }
    EXPECT_EQ((std::vector<long long>{0, kFilePiece, kFilePiece, kFilePiece}), sent);
    for (int rc : TestApp::Get().Results("SendHTTPFilePayload")) {
        EXPECT_EQ(0, rc);
    }
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
    // The layer closed the file it was handed with the session.
    EXPECT_TRUE(DescriptorsFallTo(descriptors))
        << OpenDescriptors() << " descriptors, " << descriptors << " before";
}

TEST_F(FileSessionTest, FileThatShrinksEndsTheBodyWithWhatItHas) {
    const std::string content = MakeFile(3 * kFilePiece + 100);
    bool closed = false;
    const std::string got = Exchange(kIp, port_, {"GET /file-shrink HTTP/1.1\r\n\r\n"}, &closed);
    EXPECT_TRUE(closed);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    // The answer stops where the file now ends; the second piece came back
    // short, and nothing repeats or pads it.
    EXPECT_EQ(head.size() + content.size() / 2, got.size());
    EXPECT_TRUE(head + content.substr(0, content.size() / 2) == got);
    EXPECT_TRUE(TestApp::Get().Results("truncate").empty());
    EXPECT_EQ(1u, TestApp::Get().Count("sent", -1, content.size() / 2 - kFilePiece));
}

TEST_F(FileSessionTest, FilePayloadsAreRefusedWhereTheyCannotGo) {
    // A chunked answer frames its payloads: no file piece.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
              Exchange(kIp, port_, {"GET /file-chunked HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(std::vector<int>{INVALID_PARAMS}, TestApp::Get().Results("SendHTTPFilePayload"));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPFilePayload(server_id_, server_id_ + 1, -1, 0, 1, false));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPFilePayload(server_id_, server_id_ + 1, 0, -1, 1, false));
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPFilePayload(server_id_, 999999, 0, 0, 1, true));
    EXPECT_EQ(SERVER_NOT_FOUND, SendHTTPFilePayload(server_id_ + 500, 1, 0, 0, 1, true));
}

// Gets /hello on `c` and reads it to the server's end of stream, keeping
// the client's side open.
void GetHelloToEndOfStream(Client& c, const std::string& request = "GET /hello HTTP/1.1\r\n\r\n") {
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send(request));
    bool eof = false;
    EXPECT_EQ(kHello, c.ReadAll(&eof));
    EXPECT_TRUE(eof);
}

TEST_F(SessionTest, PiecesRegisteredFromPayloadSentGoOutInOrderWithoutNestedCallbacks) {
    // Each piece finds room in the socket at once, so a session that wrote
    // on from inside the last notice would nest them without end.
    Client c(kIp, port_);
    ASSERT_TRUE(c.Send("GET /many HTTP/1.1\r\n\r\n"));
    const std::string got = c.ReadAll();
    const std::string::size_type body = got.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body) << got;
    // Compared as a flag, not printed: the body is kManyPieces long.
    EXPECT_TRUE(std::string(kManyPieces, 'p') + "end" == got.substr(body + 4))
        << got.size() - body - 4 << " body bytes";
    // The head's notice and one for every piece but the final one.
    EXPECT_EQ(static_cast<std::size_t>(kManyPieces) + 1, TestApp::Get().Count("sent"));
    EXPECT_EQ(0u, TestApp::Get().Count("nested-sent"));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, ServerClosesRightAfterTheLastByte) {
    Client c(kIp, port_);
    GetHelloToEndOfStream(c);
    // Our FIN came while the client kept its side open: the server closed
    // first, so its side, not the client's, waits out TIME_WAIT.
    EXPECT_EQ(TCP_CLOSE_WAIT, TcpState(c.Fd()));
    c.Close();
    EXPECT_TRUE(Eventually([] { return RunningSessions() == 0; }));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, UnreadRequestBytesDoNotTurnTheAnswerIntoAReset) {
    // Bytes the server never reads (after a complete GET) are drained
    // while it closes; closing on them would send a reset that can destroy
    // answer bytes the client has not read yet. Also when the client said
    // it would close: what it sent after the request still has to go.
    const std::string junk(kLingerMaxBytes / 2, 'j');
    for (const std::string head :
         {"GET /hello HTTP/1.1\r\n\r\n", "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n",
          "GET /hello HTTP/1.0\r\n\r\n"}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(head + std::to_string(round));
            Client c(kIp, port_);
            ASSERT_TRUE(c.Connected());
            ASSERT_TRUE(c.Send(head + junk));
            bool eof = false;
            EXPECT_EQ(kHello, c.ReadAll(&eof));
            EXPECT_TRUE(eof);
            // An end of stream, not a reset: a further read sees the close again.
            char byte = 0;
            EXPECT_EQ(0, ::recv(c.Fd(), &byte, 1, MSG_DONTWAIT));
        }
    }
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, BytesBehindAHeadThatFillsTheFirstReadAreNotReset) {
    // A read that fills its whole space may have left bytes in the socket,
    // even from a client that said it closes: they are looked for, and
    // drained, rather than turned into a reset by the close. The
    // notification holds the session until all bytes are in, so that its
    // first read takes exactly the head.
    const std::string prefix = "GET /hello HTTP/1.1\r\nConnection: close\r\nX-Fill: ";
    const std::string head =
        prefix + std::string(kMaxHeadBytes - prefix.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(kMaxHeadBytes, head.size());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestApp::Get().CloseNotifyGate();
        Client c(kIp, port_);
        ASSERT_TRUE(c.Connected());
        ASSERT_TRUE(c.Send(head + std::string(1000, 'j')));
        ASSERT_TRUE(TestApp::Get().WaitForGateWaiters(1));
        EXPECT_TRUE(Eventually([&c] {
            int unsent = -1;
            return ::ioctl(c.Fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        }));
        TestApp::Get().OpenNotifyGate();
        bool eof = false;
        EXPECT_EQ(kHello, c.ReadAll(&eof));
        EXPECT_TRUE(eof);
        // A FIN, not a reset: the client's side waits for its own close.
        EXPECT_EQ(TCP_CLOSE_WAIT, TcpState(c.Fd()));
    }
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, ClientThatSaidCloseIsLetGoRightAfterTheLastByte) {
    // Nothing unread and nothing more to come: no lingering drain. The
    // session ends while the client keeps its side open, and a byte the
    // client sends anyway meets a socket closed for good (a reset), where
    // the drain would have swallowed it.
    for (const std::string request :
         {"GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n",
          "GET /hello HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", "GET /hello HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(request);
        Client c(kIp, port_);
        GetHelloToEndOfStream(c, request);
        EXPECT_TRUE(Eventually([] { return RunningSessions() == 0; }));
        ASSERT_TRUE(c.Send("x"));
        // The reset moves the client's socket from CLOSE_WAIT to CLOSE.
        EXPECT_TRUE(Eventually([&c] { return TcpState(c.Fd()) == TCP_CLOSE; }));
    }
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, PeerThatNeverClosesIsLetGoAfterTheDrain) {
    Client c(kIp, port_);
    GetHelloToEndOfStream(c);
    // The client keeps its side open; the session ends anyway (bounded by
    // kLingerTimeout), and reports nothing.
    EXPECT_TRUE(Eventually([] { return RunningSessions() == 0; }));
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

TEST_F(SessionTest, StandbyAcceptorTakesOverEachTimeTheListeningThreadIsHeld) {
    // The first connection's notification holds the listening thread; the
    // second is only accepted when the standby acceptor takes over (its
    // notification then waits at the gate too). Twice: the standby
    // descriptor is registered for a takeover and let go after it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TestApp::Get().CloseNotifyGate();
        Client first(kIp, port_);
        ASSERT_TRUE(first.Send("GET /hello HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(TestApp::Get().WaitForGateWaiters(1));
        Client second(kIp, port_);
        ASSERT_TRUE(second.Send("GET /hello HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(TestApp::Get().WaitForGateWaiters(2));
        TestApp::Get().OpenNotifyGate();
        for (Client* c : {&first, &second}) {
            bool eof = false;
            EXPECT_EQ(kHello, c->ReadAll(&eof));
            EXPECT_TRUE(eof);
        }
        EXPECT_TRUE(Eventually([] { return RunningSessions() == 0; }));
    }
    EXPECT_EQ(0u, TestApp::Get().Count("exception"));
}

}  // namespace
