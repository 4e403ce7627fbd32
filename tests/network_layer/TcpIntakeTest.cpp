// test-labels: threaded
#include "network_layer/IncomingTCPSession.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/FaultResponses.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/NetworkLimits.h"
#include "network_layer/TCPServer.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/network_layer/TcpServerFixture.h"
#include "tests/support/LogCapture.h"

// Intake bounds of the framework's TCP servers, against a real server on
// loopback. Clients of other addresses bind 127.0.0.x.
namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;
using nl::CallBackHandler;
using nl::IncomingTCPSession;
using nl::TCPServer;

std::string Get(const std::string& path, const std::string& headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

std::string Reply(const std::string& text) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

std::size_t OpenFdCount() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    while (::readdir(dir) != nullptr) {
        ++count;
    }
    ::closedir(dir);
    return count;
}

// Answers each request with its own name and target, except:
// - a target with "/hold" blocks its dispatch thread until Release();
// - "/throw" throws before answering;
// - "/silent" keeps the handle and never answers;
// - "/big" answers `big_size` bytes.
class ScriptedListener : public nl::TCPRequestListener {
  public:
    explicit ScriptedListener(const std::string& name) : name_(name) {}
    ~ScriptedListener() override { Release(); }

    std::size_t big_size = 8 * 1024 * 1024;

    void OnTCPRequestReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo> request,
                              void* session) override {
        std::string target;
        request->GetURI(target);
        if (target.find("/hold") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        }
        if (target.find("/throw") != std::string::npos) {
            throw std::runtime_error("listener failed");
        }
        if (target.find("/silent") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            kept_ = session;
            cv_.notify_all();
            return;
        }
        const std::string reply = target.find("/big") != std::string::npos
                                      ? "HTTP/1.1 200 OK\r\n\r\n" + std::string(big_size, 'b')
                                      : Reply(name_ + " " + target);
        nl::SendResponsePacket(new std::string(reply), static_cast<int>(reply.size()), session);
        std::lock_guard<std::mutex> lock(mutex_);
        ++answered_;
        cv_.notify_all();
    }
    bool WaitForHeld(int n) {
        return WaitUntil(mutex_, cv_, [&] { return held_ >= n; });
    }
    bool WaitForAnswered(int n) {
        return WaitUntil(mutex_, cv_, [&] { return answered_ >= n; });
    }
    void* WaitForKept() {
        WaitUntil(mutex_, cv_, [&] { return kept_ != nullptr; });
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    const std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int held_ = 0;           // guarded by mutex_
    int answered_ = 0;       // guarded by mutex_
    bool released_ = false;  // guarded by mutex_
    void* kept_ = nullptr;   // guarded by mutex_
};

class TcpIntakeTest : public TcpServerFixture {
  protected:
    void SetUp() override {
        TcpServerFixture::SetUp();
        soap_ = boost::make_shared<ScriptedListener>("soap");
        small_ = boost::make_shared<ScriptedListener>("small");
        gena_ = boost::make_shared<ScriptedListener>("gena");
        desc_ = boost::make_shared<ScriptedListener>("desc");
        CallBackHandler* handler = CallBackHandler::GetInstance();
        int id = 0;
        ASSERT_EQ(0, handler->RegisterTCPPattern({"POST,/small"}, small_, id, kSmallLimit));
        ASSERT_EQ(0, handler->RegisterTCPPattern({"POST,/ctl"}, soap_, id));
        ASSERT_EQ(0, handler->RegisterTCPPattern({"SUBSCRIBE", "UNSUBSCRIBE"}, gena_, id));
        // As discovery registers a description, an SCPD and an icon.
        ASSERT_EQ(
            0, handler->RegisterTCPPattern(
                   {"GET ,/desc.xml", "GET desc.xml", "cds.xml", "icon.png", "GET ,/"}, desc_, id));
    }
    void TearDown() override {
        // No dispatch thread may still be held when they are joined.
        for (auto* l : {&soap_, &small_, &gena_, &desc_}) {
            (*l)->Release();
        }
        TcpServerFixture::TearDown();
    }

    static constexpr std::size_t kSmallLimit = 16;
    boost::shared_ptr<ScriptedListener> soap_, small_, gena_, desc_;
};

constexpr std::size_t TcpIntakeTest::kSmallLimit;

TEST_F(TcpIntakeTest, OversizedRequestsAreRefusedBeforeTheirBodyIsRead) {
    const std::size_t limit = nl::kDefaultMaxRequestBodyBytes;
    const std::string chunked =
        "POST /ctl HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string half(limit / 2, 'a');
    auto hex = [](std::size_t n) {
        char text[32];
        std::snprintf(text, sizeof(text), "%zx", n);
        return std::string(text);
    };
    // A head of exactly `size` bytes, its empty line included.
    auto head_of = [](std::size_t size, bool complete) {
        std::string head = "GET /exact HTTP/1.1\r\nX-Pad: ";
        const std::string end = complete ? "\r\n\r\n" : "\r\n";
        head += std::string(size - head.size() - end.size(), 'p');
        return head + end;
    };
    struct Case {
        const char* name;
        std::string sent;  // all the client sends; the rest of a refused body never goes
        std::string answer;
    };
    const Case cases[] = {
        {"Content-Length of 4 MiB",
         "POST /ctl HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n",
         nl::kBodyTooLargeResponse},
        {"Content-Length one over the limit",
         "POST /ctl HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limit + 1) +
             "\r\n\r\n",
         nl::kBodyTooLargeResponse},
        {"Content-Length at the limit",
         "POST /ctl HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n" +
             std::string(limit, 'a'),
         Reply("soap /ctl")},
        {"one over a registration's own limit",
         "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n",
         nl::kBodyTooLargeResponse},
        {"at a registration's own limit",
         "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
         Reply("small /small")},
        {"one chunk announcing more", chunked + hex(limit + 1) + "\r\n", nl::kBodyTooLargeResponse},
        {"chunks adding up to one over",
         chunked + hex(half.size()) + "\r\n" + half + "\r\n" + hex(half.size() + 1) + "\r\n",
         nl::kBodyTooLargeResponse},
        {"chunks adding up to the limit",
         chunked + hex(half.size()) + "\r\n" + half + "\r\n" + hex(half.size()) + "\r\n" + half +
             "\r\n0\r\n\r\n",
         Reply("soap /ctl")},
        {"head of exactly the limit", head_of(nl::kMaxRequestHeadBytes, true),
         Reply("desc /exact")},
        {"head one byte over", head_of(nl::kMaxRequestHeadBytes + 1, true),
         nl::kHeadTooLargeResponse},
        {"head at the limit without its end", head_of(nl::kMaxRequestHeadBytes, false),
         nl::kHeadTooLargeResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd client = TcpConnect(kLoopback, port_);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(SendAll(client.get(), c.sent));
        // The client keeps its side open: a refusal must come without the
        // rest of the body.
        bool closed = false;
        EXPECT_EQ(c.answer, ReadUntilClosed(client.get(), Millis(10000), &closed));
        EXPECT_TRUE(closed);
    }
}

TEST_F(TcpIntakeTest, SessionsAreCappedPerClientAddressAndInTotal) {
    LogCapture log;
    std::vector<Fd> held;
    // Requests that never complete keep their sessions reading.
    auto hold_from = [&](const std::string& ip, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            held.push_back(TcpConnect(kLoopback, port_, ip));
            ASSERT_TRUE(held.back().ok());
            ASSERT_TRUE(SendAll(held.back().get(), "GET / HTTP/1.1\r\n"));
        }
    };
    hold_from("127.0.0.2", TCPServer::kMaxSessionsPerClient);
    ASSERT_TRUE(
        PollUntil([&] { return server_->SessionCount() == TCPServer::kMaxSessionsPerClient + 1; }));

    bool closed = false;
    EXPECT_EQ(nl::kOverloadedResponse, Exchange(Get("/one-more"), &closed, "127.0.0.2"));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.Contains("Session limit reached"));
    EXPECT_EQ(Reply("desc /other"), Exchange(Get("/other"), nullptr, "127.0.0.3"));
    // The refused and the answered connection end after their drain; until
    // then they count toward the total, and a slow machine (an emulator)
    // would see the connections below refused.
    ASSERT_TRUE(
        PollUntil([&] { return server_->SessionCount() == TCPServer::kMaxSessionsPerClient + 1; }));

    // Fill the total from three more addresses.
    const std::size_t per = TCPServer::kMaxSessionsPerClient;
    std::size_t filled = per;
    for (const char* ip : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        const std::size_t n = std::min(per, TCPServer::kMaxSessions - filled);
        hold_from(ip, n);
        filled += n;
    }
    ASSERT_EQ(TCPServer::kMaxSessions, filled);
    ASSERT_TRUE(PollUntil([&] { return server_->SessionCount() == TCPServer::kMaxSessions + 1; }));
    EXPECT_EQ(nl::kOverloadedResponse, Exchange(Get("/new"), nullptr, "127.0.0.7"));

    held.clear();
    ASSERT_TRUE(PollUntil([&] { return server_->SessionCount() == 1; }));
    EXPECT_EQ(Reply("desc /new"), Exchange(Get("/new"), nullptr, "127.0.0.7"));
}

TEST_F(TcpIntakeTest, AnswerTheClientNeverReadsIsDroppedAfterTheNoProgressLimit) {
    IncomingTCPSession::SetWriteTimeout(Millis(300));
    LogCapture log;
    const std::size_t fds_before = OpenFdCount();
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    int small = 4096;
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in server = MakeAddress(kLoopback, port_);
    ASSERT_EQ(0, ::connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)));
    ASSERT_TRUE(SendAll(client.get(), Get("/big")));
    ASSERT_TRUE(desc_->WaitForAnswered(1));
    // Never read: the session must end on its own, its descriptor and its
    // 8 MiB answer released.
    EXPECT_TRUE(PollUntil([&] { return server_->SessionCount() == 1; }));
    EXPECT_TRUE(log.Contains("Answer not taken by the peer for 300 ms"));
    EXPECT_TRUE(PollUntil([&] { return OpenFdCount() == fds_before + 1; }));  // the client's
    EXPECT_EQ(0u, IncomingTCPSession::LiveHandleCount());
}

// A dispatch thread held by a listener stalls nobody else: another client
// is answered on the other thread, and with both held the queue fills and
// refuses at once; released, every queued request is answered.
TEST_F(TcpIntakeTest, HeldDispatchThreadsNeitherStallOthersNorGrowTheWait) {
    CallBackHandler* handler = CallBackHandler::GetInstance();
    Fd first = TcpConnect(kLoopback, port_);
    ASSERT_TRUE(SendAll(first.get(), Get("/hold")));
    ASSERT_TRUE(desc_->WaitForHeld(1));
    EXPECT_EQ(Reply("desc /quick"), Exchange(Get("/quick")));

    Fd second = TcpConnect(kLoopback, port_);
    ASSERT_TRUE(SendAll(second.get(), Get("/hold")));
    ASSERT_TRUE(desc_->WaitForHeld(2));

    std::vector<Fd> queued;
    auto queue_from = [&](const std::string& ip) {
        for (std::size_t i = 0; i < CallBackHandler::kMaxPendingTcpRequestsPerClient; ++i) {
            queued.push_back(TcpConnect(kLoopback, port_, ip));
            ASSERT_TRUE(SendAll(queued.back().get(), Get("/queued")));
        }
    };
    queue_from("127.0.0.2");
    ASSERT_TRUE(PollUntil([&] {
        return handler->PendingTcpRequestCount() ==
               CallBackHandler::kMaxPendingTcpRequestsPerClient;
    }));
    EXPECT_EQ(nl::kOverloadedResponse, Exchange(Get("/queued"), nullptr, "127.0.0.2"));

    for (const char* ip : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        queue_from(ip);
    }
    ASSERT_TRUE(PollUntil([&] {
        return handler->PendingTcpRequestCount() == CallBackHandler::kMaxPendingTcpRequests;
    }));
    EXPECT_EQ(nl::kOverloadedResponse, Exchange(Get("/queued"), nullptr, "127.0.0.6"));

    desc_->Release();
    EXPECT_EQ(Reply("desc /hold"), ReadUntilClosed(first.get()));
    EXPECT_EQ(Reply("desc /hold"), ReadUntilClosed(second.get()));
    for (Fd& fd : queued) {
        EXPECT_EQ(Reply("desc /queued"), ReadUntilClosed(fd.get()));
    }
}

TEST_F(TcpIntakeTest, RequestsAreRoutedByMethodThenPathNeverByHeaderValues) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"GET mentioning subscribe", Get("/desc.xml", "X-Note: subscribe\r\n"),
         Reply("desc /desc.xml")},
        {"GET of a path named subscribe", Get("/subscribe"), Reply("desc /subscribe")},
        {"SUBSCRIBE", "SUBSCRIBE /evt HTTP/1.1\r\nHost: x\r\n\r\n", Reply("gena /evt")},
        {"UNSUBSCRIBE", "UNSUBSCRIBE /evt HTTP/1.1\r\nHost: x\r\n\r\n", Reply("gena /evt")},
        {"POST naming an SCPD in a header",
         "POST /ctl HTTP/1.1\r\nHost: x\r\nReferer: http://x/cds.xml\r\nContent-Length: 1\r\n\r\n"
         "x",
         Reply("soap /ctl")},
        {"POST elsewhere naming an SCPD in a header",
         "POST /other HTTP/1.1\r\nHost: x\r\nX-Path: /cds.xml\r\nContent-Length: 1\r\n\r\nx",
         nl::kUnmatchedRequestResponse},
        {"GET of the SCPD", Get("/cds.xml"), Reply("desc /cds.xml")},
        {"NOTIFY naming unsubscribe in a header",
         "NOTIFY /x HTTP/1.1\r\nHost: x\r\nX-Note: unsubscribe\r\n\r\n",
         nl::kUnmatchedRequestResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        EXPECT_EQ(c.answer, Exchange(c.request, &closed));
        EXPECT_TRUE(closed);
    }
}

TEST_F(TcpIntakeTest, ThrowingOrSilentListenerStillGetsItsRequestAnswered) {
    IncomingTCPSession::SetAnswerTimeout(Millis(300));
    LogCapture log;
    EXPECT_EQ(nl::kListenerFailedResponse, Exchange(Get("/throw")));
    EXPECT_TRUE(log.Contains("TCP request listener failed: listener failed"));

    Fd client = TcpConnect(kLoopback, port_);
    ASSERT_TRUE(SendAll(client.get(), Get("/silent")));
    void* kept = desc_->WaitForKept();
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(nl::kListenerFailedResponse, ReadUntilClosed(client.get()));
    EXPECT_TRUE(log.Contains("No answer within 300 ms, answering 500"));
    // The late answer finds a stale handle: dropped, nothing touched.
    EXPECT_EQ(0, nl::SendResponsePacket(new std::string("late"), 4, kept));
    EXPECT_EQ(0u, IncomingTCPSession::LiveHandleCount());
    EXPECT_TRUE(PollUntil([&] { return server_->SessionCount() == 1; }));
}

}  // namespace
