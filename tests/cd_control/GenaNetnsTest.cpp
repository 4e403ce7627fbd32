// test-labels: threaded netns
#include "cd_control/SubscribeHandler.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cd_control/ControlLimits.h"
#include "cd_control/EventDelivery.h"
#include "cd_control/GenaMessages.h"
#include "cd_control/GenaRequestParser.h"
#include "network_layer/OutgoingSession.h"
#include "tests/cd_control/ControlTestbed.h"
#include "tests/support/LogCapture.h"
#include "utils/Timer.h"

namespace {

using namespace vrx_test;
namespace cc = vrx_upnp::cd_control;
namespace nl = vrx_upnp::network_layer;

// Ends with its own CRLF, so it can be joined directly with further header lines in the `extra`
// argument of Subscribe.
constexpr char kNt[] = "NT: upnp:event\r\n";
constexpr char kPropertySet[] = "<e:propertyset/>";
// Ports in the peer namespace: nothing listens on kClosedPort.
constexpr int kClosedPort = 5003;

// Counts directory entries, which include "." and ".." and the descriptor opendir itself holds.
// With only descriptors 0, 1 and 2 open it gives 6, not 3. The surplus is the same in each call,
// so only the difference between two results means anything. Gives -1 if the directory can't be
// opened.
int OpenDescriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (::readdir(dir) != nullptr) {
        ++n;
    }
    ::closedir(dir);
    return n;
}

// The angle brackets are part of the result, so joining two results gives a CALLBACK value with
// two URLs in that order. The path is appended as it stands and has to bring its own leading '/'.
std::string CallbackUrl(const std::string& ip, int port, const std::string& path) {
    return "<http://" + ip + ":" + std::to_string(port) + path + ">";
}

// Sends its requests as raw text over TCP sockets of the peer namespace, so a test sees the same
// bytes a control point would. The helpers pick fields out of the answer by pattern and give an
// empty string when there is no match, so a caller has to check a SID before building further
// requests on it.
class GenaNetnsTest : public ControlTestbed {
  protected:
    void TearDown() override {
        ControlTestbed::TearDown();
        // These limits are set through static functions and so outlive the fixture. Without the
        // reset, the 300 ms or 100 ms and 500 ms that single tests install would still apply to
        // whichever test runs next. They are reset after the base teardown, so they hold until it
        // has finished.
        cc::EventDelivery::SetTimeouts(Millis(0), Millis(0));
        nl::OutgoingSession::SetSyncRequestTimeout(Millis(0));
    }

    // A SUBSCRIBE (or any request) from the peer, optionally from another
    // of its addresses.
    std::string ExchangeFrom(const std::string& source, const std::string& request) {
        // Binding before connecting fixes the sender address the device sees, on which the limit
        // per address depends; port 0 lets the kernel choose a free port. The source has to be an
        // address of the peer already, or bind fails and the test is marked failed with an empty
        // answer.
        Fd c = PeerSocket(SOCK_STREAM);
        sockaddr_in local = MakeAddress(source, 0);
        sockaddr_in remote = MakeAddress(kWlanIp, kControlPort);
        if (::bind(c.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(c.get(), reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
            ADD_FAILURE() << "connect from " << source << " failed";
            return "";
        }
        EXPECT_TRUE(SendAll(c.get(), request));
        // The end of the answer is recognised by the connection closing, not by a length, so one
        // call carries one request.
        return ReadUntilClosed(c.get());
    }
    // `extra` replaces the NT and TIMEOUT lines together: a caller that wants another timeout has
    // to supply kNt again. Each line in it must end with CRLF, because the final CRLF added here
    // is the blank line that ends the request head.
    std::string Subscribe(const std::string& uri, const std::string& callback,
                          const std::string& extra = std::string(kNt) + "TIMEOUT: Second-300\r\n",
                          const std::string& source = kPeerWlanIp) {
        return ExchangeFrom(source, "SUBSCRIBE " + uri +
                                        " HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\nCALLBACK: " +
                                        callback + "\r\n" + extra + "\r\n");
    }
    // The CRLF on both sides ties the match to a whole header line, and the 36 characters must be
    // lower-case hex digits or hyphens. A refusal has no such line and gives an empty string.
    static std::string SidOf(const std::string& response) {
        std::smatch m;
        std::regex re("\r\nSID: (uuid:[0-9a-f-]{36})\r\n");
        return std::regex_search(response, m, re) ? m[1].str() : std::string();
    }
    // Returns the digits as text, so comparing with std::to_string also catches a leading zero.
    static std::string SeqOf(const std::string& notify) {
        std::smatch m;
        std::regex re("\r\nSEQ: ([0-9]+)\r\n");
        return std::regex_search(notify, m, re) ? m[1].str() : std::string();
    }
    // 17 is the length of the status line: 8 for the version, 1 blank, 3 digits, 1 blank, 2
    // letters and CRLF. An answer shorter than that, even an empty one, compares unequal.
    static bool IsAccepted(const std::string& response) {
        return response.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0;
    }
    cc::SubscribeHandler& Handler() { return *cc::SubscribeHandler::GetInstance(); }
    // Events to all reach every subscriber of kEventUrl (their callbacks
    // returned).
    bool AllReady(std::size_t n) {
        // Asks for exactly n subscribers, so a surplus or a dropped one keeps this false until the
        // polling gives up. The flag also becomes true for tests that switch the initial event
        // off, which is why they can wait here too.
        return PollUntil([&] {
            std::vector<cc::SubscribeHandler::SubscriberInfo> subs =
                Handler().Subscribers(kEventUrl);
            return subs.size() == n && std::all_of(subs.begin(), subs.end(), [](const auto& s) {
                       return s.initialEventSent;
                   });
        });
    }
};

// Compares the whole answer for each callback with the one expected refusal, so a different error
// code fails as well. The rows mix spellings that address parsers read differently with
// well-formed addresses that are out of bounds.
TEST_F(GenaNetnsTest, CallbackAddressesOtherThanAStrictDottedQuadOnTheSubnetAreRefused) {
    const char* refused[] = {
        "<http://010.77.0.2:47002/x>",  // inet_aton: 8.77.0.2
        "<http://10.77.0.02:4000/x>",
        "<http://012.0115.0.2:4000/x>",  // octal for 10.77.0.2
        "<http://0x0a.0x4d.0.2:4000/x>",
        "<http://0x0a4d0002:4000/x>",
        "<http://172818434:4000/x>",  // 10.77.0.2 as one number
        "<http://10.77.2:4000/x>",
        "<http://10.77.0.2.:4000/x>",
        "<http://10.77.0.2 :4000/x>",
        "<http://10.78.0.2:4000/x>",                            // another interface's subnet
        "<http://192.0.2.10/x>",                                // a third party, default port
        "<http://10.77.0.255:4000/x>",                          // the subnet's broadcast
        "<http://10.77.0.2:4000/x><http://192.0.2.10:4000/y>",  // a later URL elsewhere
    };
    for (const char* callback : refused) {
        SCOPED_TRACE(callback);
        EXPECT_EQ(cc::kGenaPreconditionB, Subscribe(kEventUrl, callback));
    }
    // A refusal must leave nothing behind, so no subscription may have been stored before its
    // callback was checked.
    EXPECT_EQ(0u, Handler().SubscriberCount());
}

TEST_F(GenaNetnsTest, DefaultPortAndPathAreAcceptedAndEventsGoThere) {
    struct Case {
        const char* callback;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"<http://10.77.0.2/cb>", 80, "/cb"},
        {"<http://10.77.0.2:5000>", 5000, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        // The sink listens before the request goes out, because the initial event can arrive as
        // soon as the subscription is accepted.
        EventSink sink(PeerTcpListen(kPeerWlanIp, c.port), true);
        const std::string response = Subscribe(kEventUrl, c.callback);
        ASSERT_TRUE(IsAccepted(response)) << response;
        ASSERT_TRUE(sink.WaitForCount(1));
        // Compares the message as a whole, so the port and path filled in by default must also
        // show up in what is sent: 80 for the first row and "/" for the second.
        EXPECT_EQ(cc::FormSingleNotify(c.path, SidOf(response), kPeerWlanIp, c.port, kInitialSet),
                  sink.Seen()[0]);
    }
}

TEST_F(GenaNetnsTest, EachCallbackUrlIsTriedInOrderUntilOneAccepts) {
    EventSink second(PeerTcpListen(kPeerWlanIp, 5002), true);
    const std::string response =
        Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, kClosedPort, "/first") +
                                 CallbackUrl(kPeerWlanIp, 5002, "/second"));
    ASSERT_TRUE(IsAccepted(response)) << response;
    const std::string sid = SidOf(response);
    // The application addresses its initial event to the first URL.
    ASSERT_TRUE(WaitForSubscriptions(1));
    EXPECT_EQ(kClosedPort, Subscription(0).port);
    EXPECT_EQ("/first", Subscription(0).path);
    ASSERT_TRUE(second.WaitForCount(1));
    EXPECT_EQ(cc::FormSingleNotify("/second", sid, kPeerWlanIp, 5002, kInitialSet),
              second.Seen()[0]);
    ASSERT_TRUE(AllReady(1));
    // Sends one event more than the number of failures in a row that drops a subscriber. If the
    // refused attempt at the first URL counted against the subscription, it would be gone before
    // the loop's last event.
    for (int i = 0; i < cc::SubscribeHandler::kMaxConsecutiveFailures + 1; ++i) {
        ASSERT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
    }
    // The initial event plus kMaxConsecutiveFailures + 1 events from the loop make
    // kMaxConsecutiveFailures + 2 messages.
    ASSERT_TRUE(second.WaitForCount(cc::SubscribeHandler::kMaxConsecutiveFailures + 2));
    // Position 0 means the message starts with this text, so the request line names the second
    // URL's path, and the first event after the initial one has SEQ 1.
    EXPECT_EQ(0u,
              second.Seen()[1].find("NOTIFY /second HTTP/1.1\r\nSID: " + sid + "\r\nSEQ: 1\r\n"));
    // Delivered each time, so never counted as failing.
    EXPECT_EQ(1u, Handler().SubscriberCount());
}

// Each row names the service in three different spellings, a bare suffix, a path or an absolute
// URL, one per request. Renewal and cancellation can therefore only succeed if the spelling is
// resolved to the service, not compared with the text used to subscribe.
TEST_F(GenaNetnsTest, RenewalAndUnsubscribeResolveTheServiceAsSubscribeDoes) {
    sendInitialEvent_ = false;
    const std::string host = "HOST: 10.77.0.1:49300\r\n";
    const std::string callback = CallbackUrl(kPeerWlanIp, kClosedPort, "/n");
    struct Case {
        const char* subscribeUri;
        const char* renewUri;
        const char* unsubscribeUri;
    };
    const Case cases[] = {
        {"ContentDirectory", "http://10.77.0.1:49300/evt/ContentDirectory", "/ContentDirectory"},
        {"http://10.77.0.1:49300/evt/ContentDirectory", "ContentDirectory", kEventUrl},
        {"/evt/ContentDirectory", "/ContentDirectory", "http://10.77.0.1/evt/ContentDirectory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subscribeUri);
        const std::string sid = SidOf(Subscribe(c.subscribeUri, callback));
        ASSERT_FALSE(sid.empty());
        // A renewal carries the SID and neither NT nor CALLBACK, and has to hand back the same SID
        // rather than a new one.
        const std::string renewed =
            ExchangeFrom(kPeerWlanIp, "SUBSCRIBE " + std::string(c.renewUri) + " HTTP/1.1\r\n" +
                                          host + "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n\r\n");
        EXPECT_TRUE(IsAccepted(renewed)) << renewed;
        EXPECT_EQ(sid, SidOf(renewed));
        EXPECT_EQ(
            cc::kGenaUnsubscribed,
            ExchangeFrom(kPeerWlanIp, "UNSUBSCRIBE " + std::string(c.unsubscribeUri) +
                                          " HTTP/1.1\r\n" + host + "SID: " + sid + "\r\n\r\n"));
        // Back to zero after each row, so the next row starts without a leftover subscription that
        // could answer for it.
        EXPECT_EQ(0u, Handler().SubscriberCount());
    }
    // A suffix must start at a '/' boundary.
    for (const char* uri : {"y", "ory", "tDirectory"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(cc::kGenaNotFound, Subscribe(uri, callback));
    }
}

TEST_F(GenaNetnsTest, EachSubscriberGetsItsEventsInSeqOrderAfterTheInitialOne) {
    constexpr int kSubscribers = 3;
    // As many as may wait for one subscriber.
    constexpr int kEvents = static_cast<int>(cc::EventDelivery::kMaxQueuedPerSubscriber);
    std::vector<std::unique_ptr<EventSink>> sinks;
    std::vector<std::string> sids;
    for (int i = 0; i < kSubscribers; ++i) {
        sinks.push_back(std::make_unique<EventSink>(PeerTcpListen(kPeerWlanIp, 5100 + i), true));
        sids.push_back(SidOf(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, 5100 + i, "/s"))));
        ASSERT_FALSE(sids.back().empty());
    }
    ASSERT_TRUE(AllReady(kSubscribers));
    // Sent from two threads at once, as an application might.
    std::thread other([] {
        // Each thread sends half, so kEvents has to be even. With 5, for example, only 2 + 2
        // events would be sent and the wait for kEvents + 1 messages below would run out.
        for (int e = 0; e < kEvents / 2; ++e) {
            EXPECT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
        }
    });
    for (int e = 0; e < kEvents / 2; ++e) {
        EXPECT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
    }
    other.join();
    for (int i = 0; i < kSubscribers; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sinks[i]->WaitForCount(kEvents + 1, Millis(30000)));
        const std::vector<std::string> seen = sinks[i]->Seen();
        // The exact size rules out duplicates, which WaitForCount alone would let pass.
        ASSERT_EQ(static_cast<std::size_t>(kEvents + 1), seen.size());
        EXPECT_EQ(cc::FormSingleNotify("/s", sids[i], kPeerWlanIp, 5100 + i, kInitialSet), seen[0]);
        // The bodies are identical, so SEQ is what tells the messages apart. With two senders at
        // once, this holds only if taking a number and joining the subscriber's queue can't be
        // interleaved; otherwise 5 could arrive before 4.
        for (int e = 1; e <= kEvents; ++e) {
            EXPECT_EQ(std::to_string(e), SeqOf(seen[e])) << "message " << e;
            EXPECT_NE(std::string::npos, seen[e].find("\r\nSID: " + sids[i] + "\r\n"));
        }
    }
}

TEST_F(GenaNetnsTest, ASubscriberWhoseDeliveriesKeepFailingIsDropped) {
    LogCapture log;
    EventSink good(PeerTcpListen(kPeerWlanIp, 5004), true);
    const std::string failing =
        SidOf(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, kClosedPort, "/f")));
    const std::string kept = SidOf(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, 5004, "/g")));
    ASSERT_TRUE(AllReady(2));
    // The initial event failed once; each event to all fails once more.
    for (int i = 1; i < cc::SubscribeHandler::kMaxConsecutiveFailures; ++i) {
        ASSERT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
    }
    // Polled because the send returns 0 before its deliveries have ended, so the drop follows some
    // time later.
    ASSERT_TRUE(PollUntil([&] { return Handler().SubscriberCount() == 1; }));
    EXPECT_EQ(kept, Handler().Subscribers(kEventUrl).at(0).sid);
    EXPECT_TRUE(log.Contains("Subscriber [" + failing + "] dropped"));
    // The healthy subscriber misses nothing while the other one is dropped: one initial event and
    // kMaxConsecutiveFailures - 1 from the loop.
    ASSERT_TRUE(good.WaitForCount(cc::SubscribeHandler::kMaxConsecutiveFailures));
    // Its renewal is refused, so the control point subscribes afresh.
    EXPECT_EQ(cc::kGenaPreconditionD,
              ExchangeFrom(kPeerWlanIp, "SUBSCRIBE " + std::string(kEventUrl) +
                                            " HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\nSID: " +
                                            failing + "\r\n\r\n"));
}

TEST_F(GenaNetnsTest, SynchronousEventToAllReturnsOnceEverySendEnded) {
    EventSink good(PeerTcpListen(kPeerWlanIp, 5005), true);
    ASSERT_TRUE(IsAccepted(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, 5005, "/g"))));
    ASSERT_TRUE(AllReady(1));
    EXPECT_EQ(0, cc::SendSyncMulticastEvent("dev", kPropertySet, kEventUrl));
    ASSERT_TRUE(good.WaitForCount(2));
    // Two subscribers that refuse: their failures end the wait at once
    // instead of the bound.
    sendInitialEvent_ = false;
    ASSERT_TRUE(IsAccepted(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, kClosedPort, "/r"))));
    // kClosedPort + 1 is 5004, which is closed here because this test's only listener uses 5005. A
    // new listener in this test must stay off both ports.
    ASSERT_TRUE(IsAccepted(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, kClosedPort + 1, "/r"))));
    ASSERT_TRUE(AllReady(3));
    const auto begin = std::chrono::steady_clock::now();
    // One failed subscriber is enough for an error result, yet the healthy one still gets the
    // event, as the wait for its third message shows.
    EXPECT_EQ(cc::SubscribeHandler::kErrSendFailed,
              cc::SendSyncMulticastEvent("dev", kPropertySet, kEventUrl));
    // Half the limit leaves room for a slow machine and still tells an early end from a wait that
    // ran to the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, cc::kSyncFanOutLimit / 2);
    ASSERT_TRUE(good.WaitForCount(3));
}

// A peer that accepts, reads one request and stays silent until released.
class SilentPeer {
  public:
    explicit SilentPeer(Fd listener) : listener_(std::move(listener)) {
        // Started in the constructor body, when all members exist. The mutex and condition
        // variable are declared after thread_, so starting it in the initializer list would let
        // the thread use them before they are constructed.
        thread_ = std::thread([this] {
            Fd c = TcpAccept(listener_.get());
            // The flag is set only after the request head was read, so WaitForRequest returning
            // true means the sender is now waiting for an answer.
            ReadHead(c.get());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                got_request_ = true;
            }
            cv_.notify_all();
            std::unique_lock<std::mutex> lock(mutex_);
            // The accepted socket belongs to this thread function and stays open during the wait.
            // It closes when the function returns, after Release or at the latest after 60
            // seconds.
            cv_.wait_for(lock, Millis(60000), [&] { return release_; });
        });
    }
    ~SilentPeer() {
        // Must come before the join, which would otherwise last until the 60 second wait runs out.
        // A test may have called Release already; a second call changes nothing.
        Release();
        thread_.join();
    }
    bool WaitForRequest() {
        return WaitUntil(mutex_, cv_, [&] { return got_request_; });
    }
    // Closes without answering.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        cv_.notify_all();
    }

  private:
    Fd listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool got_request_ = false;  // guarded by mutex_
    bool release_ = false;      // guarded by mutex_
};

constexpr char kBlockingUrl[] = "/evt/Blocking";

// An evented service whose subscription callback sends its initial event
// synchronously when the callback port is `blockingPort`, and records
// every call and the send's result.
class BlockingService {
  public:
    // The registered callback keeps `this`, so the object must stay in place while registered, and
    // the destructor takes the registration back.
    explicit BlockingService(int blockingPort) {
        EXPECT_EQ(1, cc::RegisterServiceForSubscribe(
                         "dev", kBlockingUrl, "blocking",
                         [this, blockingPort](const std::string& ip, const int& port,
                                              const std::string& sid, const std::string& path,
                                              const std::string&) {
                             {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 // Counted before the send, so WaitForCalls can see a second call
                                 // while the first is still blocked below.
                                 ++calls_;
                             }
                             cv_.notify_all();
                             if (port != blockingPort) {
                                 return;
                             }
                             // Runs without mutex_ held. Holding it would block the second
                             // callback and Returned() for as long as the send waits, and the test
                             // would no longer see that they are independent.
                             const int r = cc::SendSyncSingleEvent(ip, port, sid, kPropertySet,
                                                                   path, kBlockingUrl);
                             std::lock_guard<std::mutex> lock(mutex_);
                             result_ = r;
                             cv_.notify_all();
                         }));
    }
    ~BlockingService() { cc::UnRegisterServiceFromSubscribe(kBlockingUrl); }
    bool WaitForCalls(int n) {
        return WaitUntil(mutex_, cv_, [&] { return calls_ >= n; });
    }
    // The send's result, once it returned.
    int WaitForResult() {
        std::unique_lock<std::mutex> lock(mutex_);
        // -1 stands for "not returned yet". If the 60 seconds pass, -1 is returned and fails the
        // caller's comparison.
        cv_.wait_for(lock, Millis(60000), [&] { return result_ != -1; });
        return result_;
    }
    bool Returned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_ != -1;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;    // guarded by mutex_
    int result_ = -1;  // guarded by mutex_
};

TEST_F(GenaNetnsTest, BlockingSendInTheSubscriptionCallbackStopsNoTimerNorOtherCallbacks) {
    SilentPeer peer(PeerTcpListen(kPeerWlanIp, 5010));
    BlockingService service(5010);
    // The answer arrives although the callback then blocks in its send, so the handler does not
    // wait for the callback before it answers.
    ASSERT_TRUE(IsAccepted(Subscribe(kBlockingUrl, CallbackUrl(kPeerWlanIp, 5010, "/b"))));
    ASSERT_TRUE(peer.WaitForRequest());

    // The timer thread still runs timers...
    struct Fired {
        std::mutex m;
        std::condition_variable cv;
        bool fired = false;
    } fired;
    vrx_upnp::utils::Timer::GetInstance()->Start(
        0,
        [](int, void* data) {
            Fired* f = static_cast<Fired*>(data);
            // Notifies with the lock held, so the waiting test can't go on before the callback has
            // finished with the condition variable.
            std::lock_guard<std::mutex> lock(f->m);
            f->fired = true;
            f->cv.notify_all();
        },
        &fired);
    ASSERT_TRUE(WaitUntil(fired.m, fired.cv, [&] { return fired.fired; }));
    // ...and another subscription's callback runs, while the send waits.
    ASSERT_TRUE(IsAccepted(Subscribe(kBlockingUrl, CallbackUrl(kPeerWlanIp, kClosedPort, "/o"))));
    ASSERT_TRUE(service.WaitForCalls(2));
    // Gives the two checks above their meaning: both took place while the first callback was still
    // inside its send.
    EXPECT_FALSE(service.Returned()) << "the send had returned already";
    // A close without an answer is a failure, not success.
    peer.Release();
    EXPECT_EQ(2004, service.WaitForResult());
}

TEST_F(GenaNetnsTest, BlockingSendInTheSubscriptionCallbackEndsAtItsOwnLimit) {
    // Set before the subscription, so that the send made in its callback runs under the short
    // limit.
    nl::OutgoingSession::SetSyncRequestTimeout(Millis(300));
    LogCapture log;
    SilentPeer peer(PeerTcpListen(kPeerWlanIp, 5011));
    BlockingService service(5011);
    ASSERT_TRUE(IsAccepted(Subscribe(kBlockingUrl, CallbackUrl(kPeerWlanIp, 5011, "/b"))));
    EXPECT_EQ(2004, service.WaitForResult());
    // The peer is not released, and the result 2004 is the same as for a connection closed without
    // an answer. The log line shows that the time limit ended this send.
    EXPECT_TRUE(log.Contains("sync request timed out!"));
}

TEST_F(GenaNetnsTest, ASubscriberThatCannotKeepUpIsDroppedAtItsBacklog) {
    sendInitialEvent_ = false;
    SilentPeer peer(PeerTcpListen(kPeerWlanIp, 5030));
    ASSERT_TRUE(IsAccepted(Subscribe(kEventUrl, CallbackUrl(kPeerWlanIp, 5030, "/s"))));
    ASSERT_TRUE(AllReady(1));
    ASSERT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
    // Fixes the starting point: one event is under way and none is waiting, so the loop below can
    // fill the queue to exactly its limit.
    ASSERT_TRUE(peer.WaitForRequest());  // under way, never answered
    for (std::size_t i = 0; i < cc::EventDelivery::kMaxQueuedPerSubscriber; ++i) {
        ASSERT_EQ(0, cc::SendMulticastEvent("dev", kPropertySet, kEventUrl)) << i;
    }
    // One event beyond the full queue. The drop has already happened when this call returns, so
    // the count is read without polling.
    EXPECT_EQ(cc::SubscribeHandler::kErrSendFailed,
              cc::SendMulticastEvent("dev", kPropertySet, kEventUrl));
    EXPECT_EQ(0u, Handler().SubscriberCount());
}

// Calls the send directly, with no SUBSCRIBE before it, so the refusal comes from the sending side
// and not from the callback parser.
TEST_F(GenaNetnsTest, EventsGoOnlyToAStrictDottedQuad) {
    for (const char* ip : {"010.77.0.2", "10.77.2", "0x0a.77.0.2", "renderer"}) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(2000, cc::SendInitialEvent(ip, 4000, "uuid:x", kPropertySet, "/x", kEventUrl));
    }
}

TEST_F(GenaNetnsTest, SubscriptionFloodIsCappedAndItsFanOutHoldsFewDescriptors) {
    // A listener that never accepts: beyond its backlog, connection attempts
    // are dropped, as by a host that does not answer.
    sendInitialEvent_ = false;
    // Most deliveries in this test end by running into a limit, so short ones keep the whole
    // fan-out brief.
    cc::EventDelivery::SetTimeouts(Millis(100), Millis(500));
    Fd blackHole = PeerSocket(SOCK_STREAM);
    {
        int one = 1;
        ::setsockopt(blackHole.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Bound to the wildcard address, so one socket stands behind the callbacks on all the peer
        // addresses added below.
        sockaddr_in any = MakeAddress("0.0.0.0", 5020);
        ASSERT_EQ(0, ::bind(blackHole.get(), reinterpret_cast<sockaddr*>(&any), sizeof(any)));
        ASSERT_EQ(0, ::listen(blackHole.get(), 0));
    }
    constexpr std::size_t kSources =
        cc::SubscribeHandler::kMaxSubscriptions / cc::SubscribeHandler::kMaxSubscriptionsPerAddress;
    // Ends up with kSources + 1 entries: the peer's own address, then new ones whose last octet
    // starts at 11. The first kSources fill the table, and the last stays unused for the check of
    // the total limit.
    std::vector<std::string> sources{kPeerWlanIp};
    for (std::size_t i = 1; i <= kSources; ++i) {
        sources.push_back("10.77.0." + std::to_string(10 + i));
        ASSERT_TRUE(bed_->Peer().AddAddress("peer0", sources.back() + "/24"));
    }
    const std::string infinite = std::string(kNt) + "TIMEOUT: Second-infinite\r\n";
    for (std::size_t s = 0; s < kSources; ++s) {
        SCOPED_TRACE(sources[s]);
        const std::string callback = CallbackUrl(sources[s], 5020, "/f");
        for (std::size_t i = 0; i < cc::SubscribeHandler::kMaxSubscriptionsPerAddress; ++i) {
            const std::string response = Subscribe(kEventUrl, callback, infinite, sources[s]);
            ASSERT_TRUE(IsAccepted(response)) << i << response;
            // Even an endless timeout is granted as 1800 seconds.
            ASSERT_NE(std::string::npos, response.find("\r\nTIMEOUT: Second-1800\r\n"));
        }
        // Per address: by sender, and by callback host from another sender.
        EXPECT_EQ(cc::kGenaUnavailable, Subscribe(kEventUrl, callback, infinite, sources[s]));
        // For s = 0 the sender is sources[1], which holds no subscription yet, so only the
        // callback host can be the reason for the refusal. The modulo wraps the last source back
        // to the first.
        EXPECT_EQ(cc::kGenaUnavailable,
                  Subscribe(kEventUrl, callback, infinite, sources[(s + 1) % kSources]));
    }
    // In total.
    EXPECT_EQ(cc::kGenaUnavailable, Subscribe(kEventUrl, CallbackUrl(sources[kSources], 5020, "/f"),
                                              infinite, sources[kSources]));
    ASSERT_TRUE(AllReady(cc::SubscribeHandler::kMaxSubscriptions));

    // One change to all of them, against a host that drops every attempt,
    // while another control point's action is served. Its connection is
    // made first: the peer namespace's helpers open descriptors of their own.
    Fd c = PeerTcpConnect(kWlanIp, kControlPort);
    ASSERT_TRUE(c.ok());
    // Taken with the action's connection already open, so that socket is part of the baseline and
    // not of the rise measured later.
    const int baseline = OpenDescriptors();
    std::atomic<bool> sampling{true};
    std::atomic<int> peak{baseline};
    std::thread sampler([&] {
        while (sampling) {
            // Only this thread writes the peak while it runs, so reading it and storing the larger
            // value need not be one atomic step.
            peak = std::max(peak.load(), OpenDescriptors());
            std::this_thread::sleep_for(Millis(1));
        }
    });
    std::atomic<int> fanOut{-1};
    std::thread sender(
        [&] { fanOut = cc::SendSyncMulticastEvent("dev", kPropertySet, kEventUrl); });
    ASSERT_TRUE(SendAll(
        c.get(),
        SoapRequest(kControlUrl, "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"",
                    SoapEnvelope("<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:"
                                 "ContentDirectory:1\"><ObjectID>0</ObjectID></u:Browse>"))));
    ASSERT_TRUE(WaitForActions(1));
    ASSERT_EQ(0, cc::SendActionResponse(200, "", "", Action(0).actionId));
    EXPECT_EQ(0u, ReadUntilClosed(c.get()).find("HTTP/1.1 200 OK\r\n"));
    c.reset();
    // The sender is joined before sampling stops, so the samples cover the whole fan-out.
    sender.join();
    sampling = false;
    sampler.join();
    EXPECT_EQ(cc::SubscribeHandler::kErrSendFailed, fanOut.load());
    // Shows that the sampler did see deliveries open sockets; without a rise, the upper bound
    // below would prove nothing.
    EXPECT_GT(peak.load(), baseline);
    // The deliveries' sockets, and a little room: the action's connection
    // and answer, and the socket the interface monitor opens for its
    // ioctl queries during a scan.
    EXPECT_LE(peak.load() - baseline,
              static_cast<int>(cc::EventDelivery::kMaxConcurrentDeliveries) + 3);
    // One failure each is not yet enough to drop them.
    EXPECT_EQ(cc::SubscribeHandler::kMaxSubscriptions, Handler().SubscriberCount());
}

}  // namespace
