// test-labels: threaded
// The live slot on its own: one closing notice per ended live session, none
// for a session that does not hold the slot, none after a stop.
#include "dms_streaming/RvfLiveSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dms_streaming/GetServerSession.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using std::chrono::milliseconds;

struct CountingListener : RvfSessionListener {
    void OnRvfSessionCreated() override { ++created; }
    void OnRvfSessionClosed() override { ++closed; }
    std::atomic<int> created{0};
    std::atomic<int> closed{0};
};

template <typename Pred>
bool Eventually(Pred pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

RvfLiveSlot::SessionPtr NewSession() {
    ContentInfoPtr content(new ContentInfo());
    content->uri = "clip.mp4";
    return RvfLiveSlot::SessionPtr(
        new GetServerSession(SessionControl(), "127.0.0.1", 1, "/nonexistent", content));
}

TEST(RvfLiveSlotTest, EndedSessionIsReportedOnceThenTheSlotIsFree) {
    CountingListener host;
    RvfLiveSlot slot(milliseconds(0));
    slot.SetListener(&host);
    auto live = NewSession();
    auto other = NewSession();
    ASSERT_TRUE(slot.Take(live));
    slot.NotifyCreated();
    EXPECT_EQ(1, host.created.load());
    EXPECT_FALSE(slot.Take(other));
    EXPECT_FALSE(slot.Release(other)) << "a session that does not hold the slot";
    EXPECT_TRUE(slot.Release(live));
    EXPECT_FALSE(slot.Release(live)) << "a second report of the same end";
    ASSERT_TRUE(Eventually([&] { return host.closed.load() == 1; }));
    EXPECT_FALSE(slot.Exists());
    EXPECT_TRUE(slot.Take(other));
    slot.Shutdown();
    EXPECT_EQ(1, host.closed.load());
}

TEST(RvfLiveSlotTest, StopDropsThePendingNotice) {
    CountingListener host;
    // Long enough that the stop always comes first.
    RvfLiveSlot slot(milliseconds(60000));
    slot.SetListener(&host);
    auto first = NewSession();
    ASSERT_TRUE(slot.Take(first));
    ASSERT_TRUE(slot.Release(first));
    EXPECT_TRUE(slot.Exists()) << "claimed until the notice";
    slot.Reset();
    EXPECT_FALSE(slot.Exists());
    // Shutdown joins the notice worker: nothing can fire afterwards.
    slot.Shutdown();
    EXPECT_EQ(0, host.closed.load());
}

// The host may change its listener from within a notice; another thread
// changing it waits until the notice is over.
TEST(RvfLiveSlotTest, ListenerMayBeReplacedFromItsOwnNotice) {
    struct Replacing : RvfSessionListener {
        void OnRvfSessionCreated() override { slot->SetListener(nullptr); }
        void OnRvfSessionClosed() override {}
        RvfLiveSlot* slot = nullptr;
    } host;
    RvfLiveSlot slot(milliseconds(0));
    host.slot = &slot;
    slot.SetListener(&host);
    auto live = NewSession();
    ASSERT_TRUE(slot.Take(live));
    slot.NotifyCreated();
    CountingListener later;
    slot.SetListener(&later);
    ASSERT_TRUE(slot.Release(live));
    ASSERT_TRUE(Eventually([&] { return later.closed.load() == 1; }));
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
