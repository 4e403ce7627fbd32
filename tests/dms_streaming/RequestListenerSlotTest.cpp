// test-labels: threaded
// The host's request listener is called without a lock: it may replace or
// clear itself from inside a call, and a change made from outside waits
// for the calls on the listener it replaces.
#include "dms_streaming/RequestListenerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mediasharedevice {
namespace dms_streaming {
namespace {

constexpr std::chrono::seconds kWait{20};

struct Host : HTTPRequestListener {
    explicit Host(std::function<void()> on_ask = nullptr) : on_ask(std::move(on_ask)) {}
    ~Host() override { alive = false; }
    FileInfo* OnRequestReceived(std::string const&) override {
        ++asked;
        if (on_ask) {
            on_ask();
        }
        // Still the same object after the call-out.
        EXPECT_TRUE(alive);
        return new FileInfo();
    }
    void OnFileReceiveFailed(std::string const&, std::string const&) override {}
    void OnFileReceiveProgressUpdated(std::string const&, std::string const&, long long,
                                      long long) override {}
    void OnFileReceiveCompleted(std::string const&, std::string const&) override {}
    std::function<void()> on_ask;
    std::atomic<int> asked{0};
    std::atomic<bool> alive{true};
};

TEST(RequestListenerSlotTest, ReplacedAndClearedFromInsideItsOwnCall) {
    RequestListenerSlot slot;
    Host next;
    boost::shared_ptr<Host> replacing = boost::make_shared<Host>();
    replacing->on_ask = [&] { slot.Set(&next); };
    slot.Set(boost::shared_ptr<HTTPRequestListener>(replacing));
    replacing.reset();  // the slot and the call in progress keep it alive
    delete slot.AskForItem("/a");
    EXPECT_TRUE(slot.IsSet());
    delete slot.AskForItem("/b");
    EXPECT_EQ(1, next.asked.load()) << "the next call goes to the new listener";

    Host clearing([&] { slot.Clear(); });
    slot.Set(&clearing);
    FileInfo* item = slot.AskForItem("/c");
    EXPECT_NE(nullptr, item) << "the call completes";
    delete item;
    EXPECT_FALSE(slot.IsSet());
    EXPECT_EQ(nullptr, slot.AskForItem("/d"));
    EXPECT_EQ(1, clearing.asked.load());
}

TEST(RequestListenerSlotTest, ChangeFromOutsideWaitsForTheCallsOnTheOldListener) {
    RequestListenerSlot slot;
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;   // guarded by mu
    bool released = false;  // guarded by mu
    Host blocking([&] {
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, kWait, [&] { return released; });
    });
    slot.Set(&blocking);
    std::thread call([&] { delete slot.AskForItem("/slow"); });
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return entered; }));
    }
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        slot.Clear();
        cleared = true;
    });
    // Calls made meanwhile find no listener, and do not wait.
    EXPECT_TRUE([&] {
        for (int i = 0; i < 1000 && slot.IsSet(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !slot.IsSet();
    }());
    EXPECT_EQ(nullptr, slot.AskForItem("/other"));
    EXPECT_FALSE(cleared.load()) << "Clear returned while a call on the old listener ran";
    {
        std::lock_guard<std::mutex> lock(mu);
        released = true;
        cv.notify_all();
    }
    call.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(1, blocking.asked.load());
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
