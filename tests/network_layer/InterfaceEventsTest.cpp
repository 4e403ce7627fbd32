// test-labels: threaded netns
#include "network_layer/InterfaceEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tests/support/NetNamespace.h"

namespace {

using vrx_test::WlanTestbed;
using vrx_upnp::network_layer::InterfaceEvents;
using Result = InterfaceEvents::Result;

constexpr auto kEventBound = std::chrono::seconds(10);

class InterfaceEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        inside_ = std::make_unique<vrx_test::ScopedNetnsEntry>(bed_->Device());
        ASSERT_TRUE(inside_->ok());
        ASSERT_TRUE(events_.Open());  // in the device namespace
    }
    void TearDown() override {
        events_.Close();
        inside_.reset();
        bed_.reset();
    }

    // Runs one Wait on a thread of its own while `change` runs here. A Wait
    // that does not return within the bound is woken, so the test ends
    // either way; kWoken then stands for "no change seen".
    Result WaitAround(const std::function<void()>& change) {
        std::future<Result> waited =
            std::async(std::launch::async, [this] { return events_.Wait(); });
        change();
        if (waited.wait_for(kEventBound) != std::future_status::ready) {
            events_.Wake();
        }
        return waited.get();
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<vrx_test::ScopedNetnsEntry> inside_;
    InterfaceEvents events_;
};

TEST_F(InterfaceEventsTest, EachKindOfChangeEndsAWait) {
    struct Case {
        const char* what;
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"address added", [&] { return bed_->WlanAddAddress("10.79.0.1/24"); }},
        {"link up", [&] { return bed_->PeerUp("10.79.0.2/24") && bed_->WlanUp(); }},
        {"address changed",
         [&] { return bed_->WlanChangeAddress("10.79.0.1/24", "10.80.0.1/16"); }},
        {"link down", [&] { return bed_->WlanDown(); }},
        {"address removed", [&] { return bed_->WlanDelAddress("10.80.0.1/16"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool done = false;
        EXPECT_EQ(Result::kChanged, WaitAround([&] { done = c.change(); }));
        ASSERT_TRUE(done);
    }
}

TEST_F(InterfaceEventsTest, WakeEndsAWaitBeforeOrDuring) {
    // Before: the next Wait returns at once, and only that one.
    events_.Wake();
    events_.Wake();
    EXPECT_EQ(Result::kWoken, events_.Wait());
    // During.
    EXPECT_EQ(Result::kWoken, WaitAround([&] { events_.Wake(); }));
    // Changes queued while nobody waited are one change to the next Wait.
    ASSERT_TRUE(bed_->WlanAddAddress("10.81.0.1/24"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.82.0.1/24"));
    EXPECT_EQ(Result::kChanged, events_.Wait());
}

TEST_F(InterfaceEventsTest, ClosedEventsFailAtOnce) {
    events_.Close();
    EXPECT_FALSE(events_.IsOpen());
    EXPECT_EQ(Result::kFailed, events_.Wait());
    events_.Wake();  // harmless
}

}  // namespace
