// test-labels: threaded
#include "network_layer/ClientManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/OutgoingSession.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/LogCapture.h"
#include "utils/Timer.h"

namespace {

using namespace vrx_test;
using vrx_upnp::network_layer::CallBackHandler;
using vrx_upnp::network_layer::ClientManager;
using vrx_upnp::network_layer::OutgoingSession;
using vrx_upnp::network_layer::valid_address_info;
using vrx_upnp::utils::HTTPInfo;

const char kLocal[] = "127.0.0.1";
// Content-Length is the 4 bytes of "body". The connection goes to the address and port given to
// the send call, whatever HOST says.
const char kRequest[] = "NOTIFY /evt HTTP/1.1\r\nHOST: 127.0.0.1\r\nContent-Length: 4\r\n\r\nbody";

// A one-connection peer: accepts, reads the request head, then acts.
class ScriptedPeer {
  public:
    // The socket listens and its port is known before the constructor returns, so a client may
    // connect at once. What act captures by reference must be declared before the peer, because
    // the thread may use it until the destructor has joined.
    explicit ScriptedPeer(std::function<void(Fd&, const std::string& head)> act)
        : listen_(TcpListen(kLocal, 0)) {
        port_ = BoundPort(listen_.get());
        // Started in the constructor body and not in the initialiser list: m_ and head_ are
        // declared after thread_ and must exist before the thread uses them. act is copied because
        // the parameter ends with the constructor.
        thread_ = std::thread([this, act] {
            Fd conn = TcpAccept(listen_.get());
            if (!conn.ok())
                return;
            std::string head = ReadHead(conn.get());
            {
                // Stored before act runs, so once a test has seen the answer, head() returns the
                // request.
                std::lock_guard<std::mutex> lock(m_);
                head_ = head;
            }
            act(conn, head);
        });
    }
    // Waits for act to return. An act that reads until the connection closes therefore needs the
    // client to end its side, or the test hangs here.
    ~ScriptedPeer() { thread_.join(); }
    int port() const { return port_; }
    std::string head() {
        std::lock_guard<std::mutex> lock(m_);
        return head_;
    }

  private:
    Fd listen_;
    int port_;
    std::thread thread_;
    std::mutex m_;
    std::string head_;
};

// A port nothing listens on.
int ClosedPort() {
    // Port 0 lets the system choose a free port, which is released again on return.
    Fd probe = TcpListen(kLocal, 0);
    return BoundPort(probe.get());  // closed when `probe` goes
}

class ClientManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CallBackHandler::GetInstance()->StartCallbackThreads();
        clients_ = ClientManager::GetInstance();
        clients_->StartClientThreads(3);
        listener_ = boost::make_shared<RecordingResponseListener>();
    }
    void TearDown() override {
        clients_->StopClientThreads();
        ClientManager::DestroyInstance();
        CallBackHandler::GetInstance()->StopCallbackThreads();
        CallBackHandler::DestroyInstance();
        vrx_upnp::utils::Timer::TerminateManager();
        OutgoingSession::SetRequestTimeout(std::chrono::milliseconds(0));
        OutgoingSession::SetSyncRequestTimeout(std::chrono::milliseconds(0));
    }
    // Waits until every session ended and every delivered response ran.
    void Drain() {
        ASSERT_TRUE(PollUntil([&] { return clients_->SessionCount() == 0; }));
        CallBackHandler::GetInstance()->StopCallbackThreads();
    }

    ClientManager* clients_ = nullptr;
    boost::shared_ptr<RecordingResponseListener> listener_;
};

TEST_F(ClientManagerTest, UnicastSendsTheWholeDataAsOneDatagram) {
    Fd receiver = UdpBind(kLocal, 0);
    const std::string data = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n";
    EXPECT_EQ(0,
              vrx_upnp::network_layer::SendUDPPacket(kLocal, BoundPort(receiver.get()), data, 3));
    Datagram got;
    ASSERT_TRUE(UdpReceive(receiver.get(), &got));
    EXPECT_EQ(data, got.data);
    EXPECT_EQ(kLocal, got.from_ip);

    // Text that is no IP address gives 2000. With multicast support switched off, the multicast
    // send gives 1 instead.
    EXPECT_EQ(2000, clients_->SendUnicastPacket("not-an-ip", 1900, data));
    EXPECT_EQ(0, clients_->ConfigureMulticastSupport(false));
    EXPECT_EQ(1, clients_->SendMulticastPacket("239.255.255.250", "0.0.0.0", data));
}

TEST_F(ClientManagerTest, AsyncRequestDeliversTheFinalResponseOnceAfterInterimOnes) {
    // The three messages go out in one send, so the client must find the end of each interim
    // response and go on parsing. The connection then stays open, so the last one has to end by
    // its Content-Length of 5.
    ScriptedPeer peer([](Fd& conn, const std::string&) {
        SendAll(conn.get(),
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        ReadUntilClosed(conn.get());
    });
    int id = 0;
    ASSERT_EQ(0, clients_->SendTCPPacket(kLocal, peer.port(), kRequest, listener_, id));
    EXPECT_EQ(1, id);
    ASSERT_TRUE(listener_->WaitForCount(1));
    // A second delivery could come after the first was seen, so the count is checked only when
    // everything has ended.
    Drain();
    ASSERT_EQ(1u, listener_->All().size());
    auto seen = listener_->All()[0];
    EXPECT_EQ(1, seen.session_id);
    EXPECT_EQ(200u, seen.status);
    EXPECT_EQ("hello", seen.message.body);
    EXPECT_EQ(kLocal, seen.message.client_ip);
    EXPECT_EQ(peer.port(), seen.message.client_port);
    EXPECT_EQ(0u, peer.head().find("NOTIFY /evt HTTP/1.1\r\n"));
}

TEST_F(ClientManagerTest, NetworkFailuresAfterTheRequestBecomeThe500Fault) {
    struct Case {
        const char* name;
        std::function<void(Fd&)> act;
        unsigned int status;  // 0: nothing delivered
        std::string body_part;
    };
    // A reset gives the listener a 500 made on the client side. A response without a length is
    // complete when the peer closes and arrives as 200. An answer that cannot be parsed gives the
    // listener nothing.
    const Case cases[] = {
        {"reset without answer", [](Fd& c) { ResetConnection(c); }, 500u,
         "<errorCode>501</errorCode><errorDescription>Action Failed</errorDescription>"},
        {"response delimited by close",
         [](Fd& c) {
             SendAll(c.get(), "HTTP/1.0 200 OK\r\n\r\nuntil-close");
             c.reset();
         },
         200u, ""},
        {"unparsable answer",
         [](Fd& c) {
             SendAll(c.get(), "garbage garbage\r\n\r\n");
             ReadUntilClosed(c.get());
         },
         0u, ""},
    };
    int expected_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = boost::make_shared<RecordingResponseListener>();
        ScriptedPeer peer([&](Fd& conn, const std::string&) { c.act(conn); });
        int id = 0;
        ASSERT_EQ(0, clients_->SendTCPPacket(kLocal, peer.port(), kRequest, listener, id));
        // A failed request uses up its id too, so the cases get 1, 2 and 3.
        EXPECT_EQ(++expected_id, id);
        if (c.status != 0) {
            ASSERT_TRUE(listener->WaitForCount(1));
        }
        // Drain is not used here, because it would stop the callback threads that the next case
        // needs.
        ASSERT_TRUE(PollUntil([&] { return clients_->SessionCount() == 0; }));
        if (c.status == 0) {
            EXPECT_TRUE(listener->All().empty());
            continue;
        }
        ASSERT_EQ(1u, listener->All().size());
        EXPECT_EQ(c.status, listener->All()[0].status);
        if (!c.body_part.empty()) {
            EXPECT_NE(std::string::npos, listener->All()[0].message.body.find(c.body_part));
        }
    }
}

TEST_F(ClientManagerTest, UnansweredAsyncRequestEndsAfterItsTimeLimit) {
    // Must come before the send so that the request runs under the short limit.
    OutgoingSession::SetRequestTimeout(std::chrono::milliseconds(200));
    LogCapture log;
    ScriptedPeer peer([](Fd& conn, const std::string&) {
        ReadUntilClosed(conn.get());  // never answers; ends when reset
    });
    int id = 0;
    ASSERT_EQ(0, clients_->SendTCPPacket(kLocal, peer.port(), kRequest, listener_, id));
    ASSERT_TRUE(listener_->WaitForCount(1));
    ASSERT_TRUE(PollUntil([&] { return clients_->SessionCount() == 0; }));
    EXPECT_EQ(500u, listener_->All()[0].status);
    EXPECT_TRUE(log.Contains("tcp request timed out!"));
}

TEST_F(ClientManagerTest, UnreachablePeerGivesTheListenerNothing) {
    int id = 0;
    // The call still returns 0, because the connection fails later on a client thread. As no
    // request was sent, the listener gets no 500 either, unlike a failure after sending.
    ASSERT_EQ(0, clients_->SendTCPPacket(kLocal, ClosedPort(), kRequest, listener_, id));
    Drain();
    EXPECT_TRUE(listener_->All().empty());
    // 70000 is above the highest port, 65535, so the call itself fails with 2000, and like the bad
    // host name it leaves no session behind.
    EXPECT_EQ(2000, clients_->SendTCPPacket(kLocal, 70000, kRequest, listener_, id));
    EXPECT_EQ(2000, clients_->SendTCPPacket("no such host.invalid", 80, kRequest, listener_, id));
    EXPECT_EQ(0u, clients_->SessionCount());
}

TEST_F(ClientManagerTest, CancelStopsAPendingRequestSilently) {
    std::mutex m;
    std::condition_variable cv;
    bool got_request = false;
    ScriptedPeer peer([&](Fd& conn, const std::string&) {
        {
            std::lock_guard<std::mutex> lock(m);
            got_request = true;
            cv.notify_all();
        }
        ReadUntilClosed(conn.get());  // never answers; ends when reset
    });
    EXPECT_EQ(1, clients_->CancelTcpPacket(0));
    EXPECT_EQ(1, clients_->CancelTcpPacket(42));
    int id = 0;
    ASSERT_EQ(0, clients_->SendTCPPacket(kLocal, peer.port(), kRequest, listener_, id));
    // Waits until the peer has read the request, so that the cancel meets a request awaiting its
    // answer and not one still connecting.
    ASSERT_TRUE(WaitUntil(m, cv, [&] { return got_request; }));
    EXPECT_EQ(0, vrx_upnp::network_layer::CancelTCPHTTPPacket(id));
    Drain();
    EXPECT_TRUE(listener_->All().empty());
}

TEST_F(ClientManagerTest, BlockingRequestReturnsTheResponse) {
    struct Case {
        const char* name;
        std::function<void(Fd&)> act;
        int result;
    };
    const Case cases[] = {
        {"closes after answering",
         [](Fd& c) { SendAll(c.get(), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"); }, 0},
        {"keeps the connection open",
         [](Fd& c) {
             SendAll(c.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
             ReadUntilClosed(c.get());
         },
         0},
        {"unparsable", [](Fd& c) { SendAll(c.get(), "\x01\x02\x03 nonsense\r\n\r\n"); }, 2009},
        {"reset", [](Fd& c) { ResetConnection(c); }, 2004},
        // No answer is no success.
        {"closes without answering", [](Fd& c) { c.reset(); }, 2004},
        {"closes inside the head",
         [](Fd& c) {
             SendAll(c.get(), "HTTP/1.1 200 OK\r\nContent-");
             c.reset();
         },
         2004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](Fd& conn, const std::string&) { c.act(conn); });
        boost::shared_ptr<HTTPInfo> response;
        EXPECT_EQ(c.result, vrx_upnp::network_layer::SendSyncTCPPacket(kLocal, peer.port(),
                                                                       kRequest, 1, response));
        if (c.result == 0) {
            ASSERT_TRUE(response);
            EXPECT_EQ(200u, response->GetStatusCode());
            EXPECT_EQ("ok", Describe(response).body);
        }
    }
    boost::shared_ptr<HTTPInfo> response;
    EXPECT_EQ(2000, clients_->SendSyncTCPPacket(kLocal, ClosedPort(), kRequest, response));
    EXPECT_EQ(0u, clients_->SessionCount());
}

TEST_F(ClientManagerTest, BlockingRequestHoldsItsLimitOnTheTimerThread) {
    // Its old limit was a timer of the timer service: on that thread it
    // could never fire.
    OutgoingSession::SetSyncRequestTimeout(std::chrono::milliseconds(200));
    LogCapture log;
    ScriptedPeer peer([](Fd& conn, const std::string&) { ReadUntilClosed(conn.get()); });
    struct Call {
        int port;
        std::mutex m;
        std::condition_variable cv;
        int result = -1;
    } call;
    call.port = peer.port();
    vrx_upnp::utils::Timer::GetInstance()->Start(
        0,
        [](int, void* data) {
            Call* c = static_cast<Call*>(data);
            boost::shared_ptr<HTTPInfo> response;
            const int r = ClientManager::GetInstance()->SendSyncTCPPacket(kLocal, c->port, kRequest,
                                                                          response);
            std::lock_guard<std::mutex> lock(c->m);
            c->result = r;
            c->cv.notify_all();
        },
        &call);
    ASSERT_TRUE(WaitUntil(call.m, call.cv, [&] { return call.result != -1; }));
    EXPECT_EQ(2004, call.result);
    EXPECT_TRUE(log.Contains("sync request timed out!"));
    OutgoingSession::SetSyncRequestTimeout(std::chrono::milliseconds(0));
}

// Outcomes of SendRequest, each reported once to its completion.
TEST_F(ClientManagerTest, RequestWithCompletionReportsEveryOutcome) {
    struct Outcome {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> results;
        unsigned int status = 0;
    };
    struct Case {
        const char* name;
        std::function<void(Fd&)> act;  // null: nobody listens
        int result;
    };
    const Case cases[] = {
        {"answered",
         [](Fd& c) {
             SendAll(c.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
             ReadUntilClosed(c.get());
         },
         0},
        {"answered with an error status",
         [](Fd& c) { SendAll(c.get(), "HTTP/1.1 412 Precondition Failed\r\n\r\n"); }, 0},
        {"refused", nullptr, 2000},
        {"closes without answering", [](Fd& c) { c.reset(); }, 2004},
        {"reset", [](Fd& c) { ResetConnection(c); }, 2004},
        {"never answers", [](Fd& c) { ReadUntilClosed(c.get()); }, 2004},
        {"unparsable", [](Fd& c) { SendAll(c.get(), "garbage garbage\r\n\r\n"); }, 2009},
    };
    const ClientManager::RequestLimits limits{std::chrono::milliseconds(1000),
                                              std::chrono::milliseconds(300)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedPeer> peer;
        int port = ClosedPort();
        if (c.act) {
            peer.reset(new ScriptedPeer([&](Fd& conn, const std::string&) { c.act(conn); }));
            port = peer->port();
        }
        auto outcome = std::make_shared<Outcome>();
        int id = 0;
        ASSERT_EQ(0, vrx_upnp::network_layer::SendTCPRequest(
                         boost::asio::ip::make_address_v4(kLocal), port, kRequest, limits,
                         [outcome](int result, boost::shared_ptr<HTTPInfo> response) {
                             std::lock_guard<std::mutex> lock(outcome->m);
                             outcome->results.push_back(result);
                             outcome->status = response ? response->GetStatusCode() : 0;
                             outcome->cv.notify_all();
                         },
                         id));
        ASSERT_TRUE(WaitUntil(outcome->m, outcome->cv, [&] { return !outcome->results.empty(); }));
        ASSERT_TRUE(PollUntil([&] { return clients_->SessionCount() == 0; }));
        std::lock_guard<std::mutex> lock(outcome->m);
        EXPECT_EQ(std::vector<int>{c.result}, outcome->results);
        EXPECT_EQ(c.result == 0, outcome->status != 0);
    }
}

TEST_F(ClientManagerTest, ConnectsOnlyToTheStrictDottedQuad) {
    // getaddrinfo would take each of these, most as another address.
    for (const char* ip : {"127.000.000.001", "0177.0.0.1", "0x7f.0.0.1", "2130706433", "127.1",
                           "127.0.0.1.", "localhost"}) {
        SCOPED_TRACE(ip);
        int id = 0;
        EXPECT_EQ(2000, clients_->SendTCPPacket(ip, 80, kRequest, listener_, id));
        boost::shared_ptr<HTTPInfo> response;
        EXPECT_EQ(2000, clients_->SendSyncTCPPacket(ip, 80, kRequest, response));
    }
    EXPECT_EQ(0u, clients_->SessionCount());
}

TEST_F(ClientManagerTest, ProbeRecordsWhichTargetsAccepted) {
    Fd open = TcpListen(kLocal, 0);
    std::map<std::string, boost::shared_ptr<valid_address_info>> targets;
    // Both flags start as the opposite of the expected result, so the probe has to write each of
    // them.
    targets["uuid:a"] = boost::make_shared<valid_address_info>(
        valid_address_info{kLocal, BoundPort(open.get()), false});
    targets["uuid:b"] =
        boost::make_shared<valid_address_info>(valid_address_info{kLocal, ClosedPort(), true});
    boost::mutex m;
    boost::condition_variable wake;
    bool stop = false;
    boost::unique_lock<boost::mutex> lock(m);
    EXPECT_EQ(0, clients_->IsReachable(targets, 1, lock, wake, stop));
    EXPECT_TRUE(targets["uuid:a"]->is_valid);
    EXPECT_FALSE(targets["uuid:b"]->is_valid);
}

TEST_F(ClientManagerTest, ProbeStoppedByTheWakerLeavesTargetsAlone) {
    Fd open = TcpListen(kLocal, 0);
    std::map<std::string, boost::shared_ptr<valid_address_info>> targets;
    targets["uuid:a"] = boost::make_shared<valid_address_info>(
        valid_address_info{kLocal, BoundPort(open.get()), false});
    boost::mutex m;
    boost::condition_variable wake;
    bool stop = false;
    // Locked before the waker starts, so the waker can set stop only after the probe has released
    // the mutex by waiting.
    boost::unique_lock<boost::mutex> lock(m);
    std::thread waker([&] {
        boost::lock_guard<boost::mutex> guard(m);  // acquired once the probe waits
        stop = true;
        wake.notify_all();
    });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(1, clients_->IsReachable(targets, 60, lock, wake, stop));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    // The port does accept connections, so a flag still false shows that a stopped probe records
    // no result.
    EXPECT_FALSE(targets["uuid:a"]->is_valid);
    // The probe returns with the lock held again. It is released before the join, since a waker
    // still blocked on the mutex could never finish.
    lock.unlock();
    waker.join();
}

}  // namespace
