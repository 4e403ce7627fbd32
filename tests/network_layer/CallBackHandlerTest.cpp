// test-labels: threaded
#include "network_layer/CallBackHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>

#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/LogCapture.h"
#include "utils/HTTPParser.h"

namespace {

using vrx_test::RecordingResponseListener;
using vrx_test::RecordingTCPListener;
using vrx_test::RecordingUDPListener;
using vrx_upnp::network_layer::CallBackHandler;
using vrx_upnp::utils::HTTPInfo;

// Turns text into the parsed message the handler takes. The text must be one complete HTTP message
// including its blank line, or the state check fails. The checks are not fatal, so a bad text is
// reported and the object is still returned.
boost::shared_ptr<HTTPInfo> Parsed(const std::string& text) {
    boost::shared_ptr<HTTPInfo> info(new HTTPInfo());
    // Parse is given a pointer to writable bytes, which the const text cannot provide.
    std::string copy = text;
    EXPECT_EQ(0, vrx_upnp::utils::HTTPParser::Parse(&copy[0],
                                                    static_cast<unsigned int>(copy.size()), info));
    EXPECT_EQ(vrx_upnp::utils::STATE_COMPLETE, info->GetState()) << text;
    return info;
}

const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: ssdp:all\r\n\r\n";
// Differs from kSearch in letter case only, so both must select the same listener.
const char kLowerSearch[] =
    "m-search * http/1.1\r\nhost: 239.255.255.250:1900\r\nman: \"ssdp:discover\"\r\nmx: 2\r\n"
    "st: ssdp:all\r\n\r\n";
// Seven tokens separated by commas, which must all occur in the message. They are searched as
// plain substrings, so ST is also found inside HOST, whereas a message without MX or MAN does not
// match.
const char kSearchPattern[] = "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN";

class CallBackHandlerTest : public ::testing::Test {
  protected:
    // Runs even when a fatal check left the test early, and also for tests that never started the
    // threads or have already stopped them, so StopCallbackThreads must accept both. gtest builds
    // a new fixture for each test, which gives it a handler with no records and fresh ids.
    void TearDown() override { handler_.StopCallbackThreads(); }
    CallBackHandler handler_;
};

TEST_F(CallBackHandlerTest, IdsAreEvenAndSharedAcrossTcpAndUdp) {
    auto tcp = boost::make_shared<RecordingTCPListener>();
    auto udp = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    EXPECT_EQ(0, handler_.RegisterTCPPattern({"GET ,/"}, tcp, id));
    // A new handler gives out 202 first and then steps by 2, across TCP and UDP alike. The numbers
    // depend on the order of the calls in this test.
    EXPECT_EQ(202, id);
    EXPECT_EQ(0, handler_.RegisterUDPPattern({kSearchPattern}, udp, id));
    EXPECT_EQ(204, id);

    // Rejected registrations neither get an id nor use one up.
    EXPECT_EQ(1, handler_.RegisterTCPPattern({}, tcp, id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(1, handler_.RegisterUDPPattern({"x"}, nullptr, id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(1, handler_.RegisterTCPPattern({"x"}, nullptr, id));
    EXPECT_EQ(0, handler_.RegisterTCPPattern({"POST,/ctl"}, tcp, id));
    EXPECT_EQ(206, id);

    // One call removes TCP and UDP records alike, found by id. It returns 1 when the id is unknown
    // or already removed.
    EXPECT_EQ(0, handler_.UnRegisterPattern(204));
    EXPECT_EQ(1, handler_.UnRegisterPattern(204));
    EXPECT_EQ(1, handler_.UnRegisterPattern(999));
    EXPECT_EQ(0, handler_.UnRegisterPattern(202));
}

TEST_F(CallBackHandlerTest, FirstRegisteredMatchingTcpRecordWins) {
    handler_.StartCallbackThreads();
    auto first = boost::make_shared<RecordingTCPListener>();
    auto second = boost::make_shared<RecordingTCPListener>();
    auto other = boost::make_shared<RecordingTCPListener>();
    std::vector<void*> sessions;
    // The answer callbacks run on the dispatch threads, so the shared vector needs a lock.
    std::mutex m;
    first->answer = [&](void* s) {
        std::lock_guard<std::mutex> lock(m);
        sessions.push_back(s);
    };
    second->answer = first->answer;
    other->answer = first->answer;
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterTCPPattern({"NOTIFY"}, other, id));
    // One matching pattern of a record is enough: "nomatch" fails here and "GET ,/" selects the
    // record. The record for NOTIFY comes earlier but does not match, and the later one matches
    // too but must not be asked.
    ASSERT_EQ(0, handler_.RegisterTCPPattern({"nomatch", "GET ,/"}, first, id));
    ASSERT_EQ(0, handler_.RegisterTCPPattern({"GET ,/"}, second, id));

    // Only the address matters: it plays the session pointer, which must reach the listener
    // unchanged.
    int marker = 0;
    auto request = Parsed("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n");
    handler_.InvokeTCPRequestHandler(request, &marker);
    ASSERT_TRUE(first->WaitForCount(1));
    EXPECT_EQ("GET /description.xml HTTP/1.1", first->Seen()[0].start_line);
    // With the threads stopped no callback is running any more, so sessions can be read without
    // the lock and the empty lists below are final.
    handler_.StopCallbackThreads();
    EXPECT_TRUE(second->Seen().empty());
    EXPECT_TRUE(other->Seen().empty());
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(&marker, sessions[0]);
}

TEST_F(CallBackHandlerTest, UnmatchedTcpRequestIsAnsweredWithTheFault) {
    vrx_test::LogCapture log;
    handler_.StartCallbackThreads();
    auto request = Parsed("GET /nothing HTTP/1.1\r\n\r\n");
    // No session behind it: the fault cannot be written but must not leak.
    handler_.InvokeTCPRequestHandler(request, nullptr);
    // The request is handled on another thread, hence the polling. The next check does not poll,
    // so the message about missing listeners has to be logged before this one.
    ASSERT_TRUE(vrx_test::PollUntil([&] { return log.Contains("session_context is NULL"); }));
    EXPECT_TRUE(log.Contains("ERROR, no valid listeners found!!"));
}

TEST_F(CallBackHandlerTest, DatagramsReachTheMatchingListenerOnlyAndAllOfThem) {
    handler_.StartCallbackThreads();
    auto search = boost::make_shared<RecordingUDPListener>();
    auto notify = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({kSearchPattern}, search, id));
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"NOTIFY,NTS"}, notify, id));

    const int kCount = 200;
    // 400 datagrams are queued and 200 of them match, in both spellings. The return value is not
    // looked at, so a datagram refused by a full queue would show only as a missing delivery.
    for (int i = 0; i < kCount; ++i) {
        auto request = Parsed(i % 2 ? kSearch : kLowerSearch);
        handler_.InvokeUDPRequestHandler(request);
        auto unmatched = Parsed("GET / HTTP/1.1\r\n\r\n");
        handler_.InvokeUDPRequestHandler(unmatched);  // dropped
    }
    ASSERT_TRUE(search->WaitForCount(kCount));
    // The wait ends once the expected number has arrived. Stopping before the exact comparison
    // lets a duplicate delivery show up.
    handler_.StopCallbackThreads();
    EXPECT_EQ(static_cast<std::size_t>(kCount), search->Seen().size());
    EXPECT_TRUE(notify->Seen().empty());
}

TEST_F(CallBackHandlerTest, DatagramQueueIsBoundedWhileListenersLagBehind) {
    auto search = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({kSearchPattern}, search, id));
    // No dispatch threads yet: nothing leaves the queue.
    const int bound = static_cast<int>(CallBackHandler::kMaxPendingUdpRequests);
    for (int i = 0; i < bound; ++i) {
        auto request = Parsed(kSearch);
        ASSERT_EQ(0, handler_.InvokeUDPRequestHandler(request)) << i;
    }
    // A full queue refuses the new datagram with 1 and keeps the ones already waiting, which are
    // all delivered later.
    for (int i = 0; i < 3; ++i) {
        auto request = Parsed(kSearch);
        EXPECT_EQ(1, handler_.InvokeUDPRequestHandler(request));
    }
    handler_.StartCallbackThreads();
    ASSERT_TRUE(search->WaitForCount(static_cast<std::size_t>(bound)));
    // Room again once the queue drains.
    auto request = Parsed(kSearch);
    EXPECT_EQ(0, handler_.InvokeUDPRequestHandler(request));
    ASSERT_TRUE(search->WaitForCount(static_cast<std::size_t>(bound) + 1));
    handler_.StopCallbackThreads();
    // Exactly one more than the bound: the three refused datagrams were dropped and not kept for
    // later.
    EXPECT_EQ(static_cast<std::size_t>(bound) + 1, search->Seen().size());
}

TEST_F(CallBackHandlerTest, UnregisteredPatternIsNoLongerDispatched) {
    handler_.StartCallbackThreads();
    auto listener = boost::make_shared<RecordingUDPListener>();
    auto fallback = boost::make_shared<RecordingUDPListener>();
    int id = 0, fallback_id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({kSearchPattern}, listener, id));
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"M-SEARCH"}, fallback, fallback_id));
    // Both patterns match the search and this listener was registered first, so it would get the
    // datagram if its record still existed.
    ASSERT_EQ(0, handler_.UnRegisterPattern(id));
    auto request = Parsed(kSearch);
    handler_.InvokeUDPRequestHandler(request);
    ASSERT_TRUE(fallback->WaitForCount(1));
    EXPECT_TRUE(listener->Seen().empty());
}

// A listener may change the registry from inside its callback: no lock is
// held while it runs.
class ReregisteringListener : public vrx_upnp::network_layer::UDPRequestListener {
  public:
    // Keeps a reference only, so the handler must outlive the listener. The fixture's handler
    // does.
    explicit ReregisteringListener(CallBackHandler& h) : handler(h) {}
    void OnUDPRequestReceived(boost::shared_ptr<HTTPInfo>) override {
        int id = 0;
        handler.RegisterUDPPattern({"unused"}, boost::make_shared<RecordingUDPListener>(), id);
        handler.UnRegisterPattern(id);
        // Counted last, so a call is seen only after both registry changes have returned. A
        // deadlock in either would leave the count short and end the polling without success.
        ++calls;
    }
    CallBackHandler& handler;
    std::atomic<int> calls{0};
};

TEST_F(CallBackHandlerTest, ListenerMayRegisterFromItsCallback) {
    handler_.StartCallbackThreads();
    auto listener = boost::make_shared<ReregisteringListener>(handler_);
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"M-SEARCH"}, listener, id));
    for (int i = 0; i < 20; ++i) {
        auto request = Parsed(kSearch);
        handler_.InvokeUDPRequestHandler(request);
    }
    ASSERT_TRUE(vrx_test::PollUntil([&] { return listener->calls == 20; }));
}

TEST_F(CallBackHandlerTest, ResponseRegistrationServesOneResponse) {
    handler_.StartCallbackThreads();
    auto listener = boost::make_shared<RecordingResponseListener>();
    // Session ids must be positive: 0 and negative numbers are refused.
    EXPECT_EQ(1, handler_.RegisterResponseListener(0, listener));
    EXPECT_EQ(1, handler_.RegisterResponseListener(-3, listener));
    ASSERT_EQ(0, handler_.RegisterResponseListener(5, listener));

    // Content-Length 0 completes the message at the blank line, as Parsed requires.
    auto response = Parsed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(0, handler_.InvokeResponseHandler(5, response));
    ASSERT_TRUE(listener->WaitForCount(1));
    EXPECT_EQ(5, listener->All()[0].session_id);
    EXPECT_EQ(200u, listener->All()[0].status);

    // The record is gone: a second response, and one for an unknown
    // session, are dropped at once.
    EXPECT_EQ(0, handler_.InvokeResponseHandler(5, response));
    EXPECT_EQ(0, handler_.InvokeResponseHandler(77, response));
    ASSERT_EQ(0, handler_.RegisterResponseListener(6, listener));
    handler_.UnRegisterResponseListener(6);
    EXPECT_EQ(0, handler_.InvokeResponseHandler(6, response));
    // Stopping before the count makes it final: of the four responses passed in, only the first
    // may have reached the listener.
    handler_.StopCallbackThreads();
    EXPECT_EQ(1u, listener->All().size());
}

class StoppingListener : public vrx_upnp::network_layer::UDPRequestListener {
  public:
    explicit StoppingListener(CallBackHandler& h) : handler(h) {}
    void OnUDPRequestReceived(boost::shared_ptr<HTTPInfo>) override {
        // This runs on a dispatch thread, so stopping would make the thread join itself. The
        // exception is caught here to keep its text for the test and to let the thread go on.
        try {
            handler.StopCallbackThreads();
        } catch (const boost::thread_resource_error& e) {
            std::lock_guard<std::mutex> lock(m);
            error = e.what();
        }
        // The lock in the catch block is released at the end of that block. Taking this one while
        // still holding it would deadlock, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(m);
        // Set last and under the lock, so a test that sees Done() return true can also read error.
        done = true;
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(m);
        return done;
    }
    CallBackHandler& handler;
    std::mutex m;
    bool done = false;
    std::string error;
};

TEST_F(CallBackHandlerTest, StoppingFromADispatchThreadRaisesInsteadOfJoiningItself) {
    handler_.StartCallbackThreads();
    auto listener = boost::make_shared<StoppingListener>(handler_);
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"M-SEARCH"}, listener, id));
    auto request = Parsed(kSearch);
    handler_.InvokeUDPRequestHandler(request);
    ASSERT_TRUE(vrx_test::PollUntil([&] { return listener->Done(); }));
    // If nothing was thrown, error is empty, find returns npos and the check fails.
    EXPECT_NE(std::string::npos, listener->error.find("boost thread: trying joining itself"));

    // The threads still run.
    auto other = boost::make_shared<RecordingUDPListener>();
    // The stopping listener must go first, since as the earlier match it would take the datagram
    // again and try another stop.
    ASSERT_EQ(0, handler_.UnRegisterPattern(id));
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"M-SEARCH"}, other, id));
    handler_.InvokeUDPRequestHandler(request);
    EXPECT_TRUE(other->WaitForCount(1));
}

TEST_F(CallBackHandlerTest, ThreadsRestartAfterAStop) {
    auto listener = boost::make_shared<RecordingUDPListener>();
    int id = 0;
    ASSERT_EQ(0, handler_.RegisterUDPPattern({"M-SEARCH"}, listener, id));
    // The record was made before the first start and is not repeated, so this also shows that
    // registrations survive a stop.
    handler_.StartCallbackThreads();
    handler_.StopCallbackThreads();
    handler_.StartCallbackThreads();
    auto request = Parsed(kSearch);
    handler_.InvokeUDPRequestHandler(request);
    EXPECT_TRUE(listener->WaitForCount(1));
}

}  // namespace
