// test-labels: threaded
#include "network_layer/TCPServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/FaultResponses.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/NetworkLimits.h"
#include "network_layer/ServerManager.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/network_layer/TcpServerFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace vrx_test;
using vrx_upnp::network_layer::CallBackHandler;
using vrx_upnp::network_layer::IncomingTCPSession;
using vrx_upnp::network_layer::ServerManager;
using vrx_upnp::network_layer::TCPServer;

const char kLocal[] = "127.0.0.1";

class TCPServerTest : public TcpServerFixture {
  protected:
    void SetUp() override {
        TcpServerFixture::SetUp();
        listener_ = boost::make_shared<RecordingTCPListener>();
        int id = 0;
        ASSERT_EQ(0, CallBackHandler::GetInstance()->RegisterTCPPattern({"GET ,/", "POST,/ctl"},
                                                                        listener_, id));
    }

    boost::shared_ptr<RecordingTCPListener> listener_;
};

TEST_F(TCPServerTest, RequestIsDispatchedWithItsAddressesAndAnsweredThroughTheHandle) {
    Fd client = TcpConnect(kLocal, port_);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(SendAll(client.get(), "GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    EXPECT_EQ(listener_->reply, ReadUntilClosed(client.get(), Millis(10000), &closed));
    EXPECT_TRUE(closed);
    ASSERT_TRUE(listener_->WaitForCount(1));
    SeenRequest seen = listener_->Seen()[0];
    EXPECT_EQ("GET /description.xml HTTP/1.1", seen.start_line);
    EXPECT_EQ(kLocal, seen.client_ip);
    EXPECT_EQ(kLocal, seen.my_ip);
    EXPECT_EQ(BoundPort(client.get()), seen.client_port);
    EXPECT_EQ(port_, server_->GetPort());
}

// One byte per send puts cuts inside the start line, the line ends and the body. A single dispatch
// with the full body shows that the server waits for Content-Length bytes and not just for the end
// of the head.
TEST_F(TCPServerTest, RequestSpreadOverManyReadsIsDispatchedOnce) {
    const std::string request =
        "POST /ctl HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789";
    Fd client = TcpConnect(kLocal, port_);
    ASSERT_TRUE(client.ok());
    int one = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    for (char c : request) {
        ASSERT_TRUE(SendAll(client.get(), std::string(1, c)));
        ::usleep(500);  // separate segments; correctness does not depend on it
    }
    EXPECT_EQ(listener_->reply, ReadUntilClosed(client.get()));
    ASSERT_TRUE(listener_->WaitForCount(1));
    EXPECT_EQ(1u, listener_->Seen().size());
    EXPECT_EQ("0123456789", listener_->Seen()[0].body);
}

TEST_F(TCPServerTest, MalformedOversizedOrUnmatchedRequestsGetTheDocumentedEnd) {
    namespace nl = vrx_upnp::network_layer;
    struct Case {
        const char* name;
        std::string request;
        std::string answer;  // empty: closed without an answer
    };
    std::string long_head = "GET / HTTP/1.1\r\n";
    while (long_head.size() <= nl::kMaxRequestHeadBytes) {
        long_head += "X-Pad: " + std::string(1000, 'a') + "\r\n";
    }
    const Case cases[] = {
        {"garbage", "\x01\x02 not http at all\r\n\r\n", ""},
        {"head over 64 KiB", long_head, nl::kHeadTooLargeResponse},
        {"unmatched", "GET-NOT /x HTTP/1.1\r\n\r\n", nl::kUnmatchedRequestResponse},
        {"body too large", "POST /ctl HTTP/1.1\r\nContent-Length: 999999999\r\n\r\nabc",
         nl::kBodyTooLargeResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        EXPECT_EQ(c.answer, Exchange(c.request, &closed));
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(listener_->Seen().empty());
}

TEST_F(TCPServerTest, UnmatchedFaultCarriesTheFaultDocument) {
    std::string answer = Exchange("SUBSCRIBE /evt HTTP/1.1\r\n\r\n");
    std::string::size_type body = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body);
    // The 4 skips the blank line found above; the bytes left must equal the length the header
    // declares.
    EXPECT_EQ(417u, answer.size() - body - 4);
    EXPECT_NE(std::string::npos, answer.find("CONTENT-LENGTH: 417 \r\n"));
    EXPECT_NE(std::string::npos, answer.find("<errorCode>402</errorCode>"));
}

TEST_F(TCPServerTest, OneRequestPerConnection) {
    bool closed = false;
    std::string answer =
        Exchange("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n", &closed);
    EXPECT_EQ(listener_->reply, answer);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(listener_->WaitForCount(1));
    EXPECT_EQ(1u, listener_->Seen().size());
    EXPECT_EQ("GET /a HTTP/1.1", listener_->Seen()[0].start_line);
}

TEST_F(TCPServerTest, SyncAndBinaryAnswersAndNullHandle) {
    struct Case {
        const char* name;
        std::function<int(void*)> send;
        int result;
    };
    // The length argument decides what is sent, not the size of the data: "sync!" with 4 goes out
    // as "sync", and "strXX" with 3 as "str".
    const Case cases[] = {
        {"sync",
         [](void* s) { return vrx_upnp::network_layer::SendSyncResponsePacket("sync!", 4, s); }, 0},
        {"binary",
         [](void* s) {
             // Nothing here frees this buffer or the string below: they are handed over with the
             // send.
             char* data = static_cast<char*>(std::malloc(4));
             std::memcpy(data, "bin!", 4);
             return vrx_upnp::network_layer::SendBinaryResponsePacket(data, 4, s);
         },
         0},
        {"string",
         [](void* s) {
             return vrx_upnp::network_layer::SendResponsePacket(new std::string("strXX"), 3, s);
         },
         0},
    };
    const char* expected[] = {"sync", "bin!", "str"};
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::mutex m;
        int result = -1;
        const Case& c = cases[i];
        // Runs outside the test's thread, hence the lock around result. It refers to locals of
        // this turn, so the next turn replaces it and the loop is followed by a reset to null.
        listener_->answer = [&](void* session) {
            int r = c.send(session);
            std::lock_guard<std::mutex> lock(m);
            result = r;
        };
        EXPECT_EQ(expected[i], Exchange("GET / HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(listener_->WaitForCount(i + 1));
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(c.result, result);
    }
    listener_->answer = nullptr;
    std::string keep = "x";
    EXPECT_EQ(1, vrx_upnp::network_layer::SendResponsePacket(&keep, 1, nullptr));
    EXPECT_EQ(1, vrx_upnp::network_layer::SendSyncResponsePacket(keep, 1, nullptr));
    EXPECT_EQ(1, vrx_upnp::network_layer::SendBinaryResponsePacket(&keep[0], 1, nullptr));
}

TEST_F(TCPServerTest, SyncAnswerToAPeerThatStopsReadingFailsAfterTheTimeLimit) {
    IncomingTCPSession::SetWriteTimeout(std::chrono::milliseconds(300));
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int result = -1;
    listener_->answer = [&](void* session) {
        const std::string big(8 * 1024 * 1024, 'x');  // more than the socket buffers hold
        int r = vrx_upnp::network_layer::SendSyncResponsePacket(big, static_cast<int>(big.size()),
                                                                session);
        std::lock_guard<std::mutex> lock(m);
        result = r;
        done = true;
        cv.notify_all();
    };
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    // The small receive buffer is set before connect, because the window the client offers is
    // settled from the handshake on; with it, the 8 MiB answer soon blocks.
    int small = 4096;
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in server = MakeAddress(kLocal, port_);
    ASSERT_EQ(0, ::connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)));
    ASSERT_TRUE(SendAll(client.get(), "GET / HTTP/1.1\r\n\r\n"));
    // Never read: the answering thread must come back on its own.
    const bool returned = WaitUntil(m, cv, [&] { return done; });
    client.reset();  // lets a still blocked write end before the fixture stops
    ASSERT_TRUE(returned);
    EXPECT_EQ(2004, result);
}

TEST_F(TCPServerTest, AnswerAfterTheClientLeftIsDroppedAndTheSessionEnds) {
    std::mutex m;
    std::condition_variable cv;
    void* handle = nullptr;
    // Only keeps the handle and sends nothing, so the session stays open waiting for its answer
    // after the client has gone.
    listener_->answer = [&](void* session) {
        std::lock_guard<std::mutex> lock(m);
        handle = session;
        cv.notify_all();
    };
    {
        Fd client = TcpConnect(kLocal, port_);
        ASSERT_TRUE(SendAll(client.get(), "GET / HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(WaitUntil(m, cv, [&] { return handle != nullptr; }));
        ResetConnection(client);
    }
    EXPECT_EQ(2u, server_->SessionCount());  // waiting for its answer, and the next accept
    // The 0 means that the answer was accepted, not delivered; the failed write shows later, when
    // the count falls from 2 to 1 and just the pending accept is left.
    EXPECT_EQ(0, vrx_upnp::network_layer::SendResponsePacket(new std::string("late"), 4, handle));
    EXPECT_TRUE(PollUntil([&] { return server_->SessionCount() == 1; }));
}

TEST_F(TCPServerTest, IncompleteRequestIsClosedAfterTheTimeout) {
    // Set before connecting, so the session of this connection runs under it. The request stops
    // inside a header name, which leaves the head without an end.
    IncomingTCPSession::SetRequestTimeout(std::chrono::milliseconds(200));
    LogCapture log;
    Fd client = TcpConnect(kLocal, port_);
    ASSERT_TRUE(SendAll(client.get(), "GET / HTTP/1.1\r\nHost"));
    bool closed = false;
    EXPECT_EQ("", ReadUntilClosed(client.get(), Millis(10000), &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.Contains("No complete request within 200 ms"));
    EXPECT_TRUE(listener_->Seen().empty());
}

TEST_F(TCPServerTest, BusyPortMovesToTheNextFreeOne) {
    Fd holder = TcpListen(kLocal, 0);
    ASSERT_TRUE(holder.ok());
    const int busy = BoundPort(holder.get());
    auto other = boost::make_shared<TCPServer>(kLocal, "lo", service_);
    int port = busy;
    // The busy port is tried first, and the search goes upwards from it; the caller learns the
    // result through port.
    ASSERT_EQ(0, other->Start(port));
    EXPECT_GT(port, busy);
    EXPECT_EQ(port, other->GetPort());
    Fd client = TcpConnect(kLocal, port);
    EXPECT_TRUE(client.ok());
    other->Stop();

    auto bad = boost::make_shared<TCPServer>("not-an-address", "lo", service_);
    port = 5000;
    EXPECT_EQ(2005, bad->Start(port));
    // A failed Start leaves port moved past every try, from 5000 up to 5000 + kBindTries, even
    // when the address itself cannot be used.
    EXPECT_EQ(5000 + TCPServer::kBindTries, port);
}

// A connection the accept completes while Stop runs must still be closed:
// its session is then only known to the accept's own handler.
TEST_F(TCPServerTest, ConnectionArrivingDuringStopIsClosed) {
    for (int round = 0; round < 20; ++round) {
        auto server = boost::make_shared<TCPServer>(kLocal, "lo", service_);
        int port = 0;
        ASSERT_EQ(0, server->Start(port));
        // connect returns once the kernel has queued the connection, so Stop can come before,
        // during or after the accept handler; twenty rounds give these orders a chance to occur.
        Fd client = TcpConnect(kLocal, port);
        ASSERT_TRUE(client.ok());
        server->Stop();
        bool closed = false;
        ReadUntilClosed(client.get(), Millis(10000), &closed);
        EXPECT_TRUE(closed) << "round " << round;
    }
}

TEST_F(TCPServerTest, StopClosesLiveSessionsAndEndsAccepting) {
    LogCapture log;
    Fd idle = TcpConnect(kLocal, port_);
    ASSERT_TRUE(idle.ok());
    // Two sessions are the idle connection and the one held ready for the next accept. Waiting for
    // both makes sure Stop meets a session already accepted.
    ASSERT_TRUE(PollUntil([&] { return server_->SessionCount() == 2; }));
    EXPECT_EQ(0, server_->Stop());
    bool closed = false;
    ReadUntilClosed(idle.get(), Millis(10000), &closed);
    EXPECT_TRUE(closed);
    // Which line is logged depends on whether the accept handler finds the sessions cleared or the
    // acceptor closed, so either will do.
    EXPECT_TRUE(PollUntil([&] {
        return log.Contains("Incoming sessions cleared. returning handle_accept") ||
               log.Contains("[TCPServer::handle_accept] Acceptor closed");
    }));
    EXPECT_FALSE(TcpConnect(kLocal, port_).ok());
}

// The descriptor number the next open would get: every lower one is in use.
int LowestFreeFd() {
    int fd = ::dup(0);
    ::close(fd);
    return fd;
}

TEST_F(TCPServerTest, AcceptErrorIsRetriedAfterAPauseNotAtOnce) {
    // Opened before the limit drops, because no descriptor can be had afterwards; connect needs
    // none.
    Fd first(::socket(AF_INET, SOCK_STREAM, 0));
    rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    LogCapture log;
    rlimit tight = saved;
    // The limit is one above the highest number allowed: if 12 is the lowest free one, a limit of
    // 12 leaves 0 to 11, all in use, and accept fails.
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeFd());
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
    sockaddr_in server = MakeAddress(kLocal, port_);
    // The connection waits in the backlog: accepting it needs a descriptor.
    int rc = ::connect(first.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The limit is restored before rc is checked, so a failed check cannot leave the process short
    // of descriptors.
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_EQ(0, rc);
    std::size_t errors = 0;
    for (const auto& line : log.Lines()) {
        if (line.text.find("[TCPServer::handle_accept] Accept Error") != std::string::npos) {
            ++errors;
        }
    }
    EXPECT_GE(errors, 1u);
    EXPECT_LE(errors, 20u);  // about one per 100 ms, not a spin
    // Once descriptors are back the waiting connection is served.
    ASSERT_TRUE(SendAll(first.get(), "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(listener_->reply, ReadUntilClosed(first.get()));
}

}  // namespace
