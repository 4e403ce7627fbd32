// test-labels: slow netns
#include "cd_control/CDControlApi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cd_control/ActionHandler.h"
#include "cd_control/ControlLimits.h"
#include "cd_control/GenaMessages.h"
#include "cd_control/SubscribeHandler.h"
#include "cd_control/UPnPFault.h"
#include "tests/cd_control/ControlTestbed.h"
#include "utils/Timer.h"

// Each test waits on a real 30 s limit; ctest runs them in parallel.
namespace {

using namespace vrx_test;
namespace cc = vrx_upnp::cd_control;

class ControlTimeoutNetnsTest : public ControlTestbed {};

// A one-shot flag to wait on.
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;        // guarded by mutex
    std::thread::id thread;  // guarded by mutex
    // Notified under the lock: the waiter may destroy the signal as soon as
    // it sees `set`.
    void Set() {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    bool Wait(Millis timeout) {
        return WaitUntil(
            mutex, cv, [this] { return set; }, timeout);
    }
};

void SetSignal(int /*id*/, void* signal) {
    static_cast<Signal*>(signal)->Set();
}

// The deadline answer does not run on the timer thread: while it is held
// up, other timers still fire, and once it goes on the control point gets
// its fault.
TEST_F(ControlTimeoutNetnsTest, UnansweredActionGetsTheActionFailedFault) {
    Signal entered;
    Signal release;
    cc::ActionHandler::GetInstance()->SetDeadlineHook([&] {
        entered.Set();
        release.Wait(Millis(60000));
    });
    Fd c = PeerTcpConnect(kWlanIp, kControlPort);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(
        SendAll(c.get(),
                SoapRequest(kControlUrl,
                            "\"urn:schemas-upnp-org:service:ContentDirectory:1#GetSystemUpdateID\"",
                            SoapEnvelope("<u:GetSystemUpdateID xmlns:u=\"urn:schemas-upnp-org:"
                                         "service:ContentDirectory:1\"/>"))));
    ASSERT_TRUE(WaitForActions(1));
    const bool held = entered.Wait(cc::kActionTimeout + std::chrono::seconds(15));
    Signal fired;
    if (held) {
        vrx_upnp::utils::Timer::GetInstance()->Start(0, &SetSignal, &fired);
        EXPECT_TRUE(fired.Wait(Millis(10000)));
    }
    release.Set();
    ASSERT_TRUE(held);
    {
        std::lock_guard<std::mutex> a(entered.mutex);
        std::lock_guard<std::mutex> b(fired.mutex);
        EXPECT_NE(entered.thread, fired.thread);
    }
    const std::string response = ReadUntilClosed(c.get(), Millis(15000));
    EXPECT_EQ(cc::ActionFailedFaultResponse(), response);
    EXPECT_EQ(2007, cc::SendActionResponse(200, "", "", Action(0).actionId));
    EXPECT_EQ(0u, cc::ActionHandler::GetInstance()->PendingCount());
}

TEST_F(ControlTimeoutNetnsTest, SubscriptionWithoutRenewalExpires) {
    // No sink runs in this test, so there is nobody at the callback address to receive an initial
    // event.
    sendInitialEvent_ = false;
    // Asks for 5 s; the shortest subscription granted is 30 s.
    const std::string response =
        Exchange("SUBSCRIBE " + std::string(kEventUrl) +
                 " HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\nCALLBACK: <http://10.77.0.2:4000/n>\r\n"
                 "NT: upnp:event\r\nTIMEOUT: Second-5\r\n\r\n");
    ASSERT_NE(std::string::npos, response.find("\r\nTIMEOUT: Second-30\r\n")) << response;
    ASSERT_TRUE(WaitForSubscriptions(1));
    auto handler = cc::SubscribeHandler::GetInstance();
    // Checks that the subscriber is present first. Without this, the empty list awaited below
    // could also mean it was never added.
    ASSERT_EQ(1u, handler->Subscribers(kEventUrl).size());
    // The 60 s limit is twice the granted 30 s, which leaves room for the expiry to be carried out
    // late.
    EXPECT_TRUE(PollUntil([&] { return handler->Subscribers(kEventUrl).empty(); }, Millis(60000)));
    // Gone for renewals too.
    EXPECT_EQ(cc::kGenaPreconditionD, Exchange("SUBSCRIBE " + std::string(kEventUrl) +
                                               " HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\nSID: " +
                                               Subscription(0).sid + "\r\n\r\n"));
}

}  // namespace
