// test-labels: threaded
#include "cd_control/CallbackExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/network_layer/NetTestUtil.h"

namespace {

using vrx_test::WaitUntil;
using vrx_upnp::cd_control::CallbackExecutor;

// Tasks that block until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    int finished = 0;
    bool open = false;
    void Block() {
        std::unique_lock<std::mutex> lock(m);
        ++running;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        ++finished;
        cv.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(CallbackExecutorTest, BlockedThreadsLeaveTheQueueBounded) {
    Gate gate;
    CallbackExecutor executor;
    for (std::size_t i = 0; i < CallbackExecutor::kThreads; ++i) {
        ASSERT_TRUE(executor.Post([&] { gate.Block(); }));
    }
    ASSERT_TRUE(WaitUntil(gate.m, gate.cv, [&] {
        return gate.running == static_cast<int>(CallbackExecutor::kThreads);
    }));
    // Both threads held: the rest wait, up to the bound.
    std::vector<std::size_t> order;  // guarded by gate.m
    for (std::size_t i = 0; i < CallbackExecutor::kMaxQueuedTasks; ++i) {
        ASSERT_TRUE(executor.Post([&, i] {
            std::lock_guard<std::mutex> lock(gate.m);
            order.push_back(i);
            gate.cv.notify_all();
        }));
    }
    EXPECT_FALSE(executor.Post([] {}));
    gate.Open();
    ASSERT_TRUE(WaitUntil(gate.m, gate.cv,
                          [&] { return order.size() == CallbackExecutor::kMaxQueuedTasks; }));
    // Each ran once.
    std::lock_guard<std::mutex> lock(gate.m);
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(i, order[i]);
    }
}

TEST(CallbackExecutorTest, StopFromInsideATaskReturnsAndLaterPostsAreRefused) {
    auto executor = std::make_unique<CallbackExecutor>();
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
    ASSERT_TRUE(executor->Post([&] {
        executor->Stop();
        std::lock_guard<std::mutex> lock(m);
        stopped = true;
        cv.notify_all();
    }));
    ASSERT_TRUE(WaitUntil(m, cv, [&] { return stopped; }));
    EXPECT_FALSE(executor->Post([] {}));
    executor.reset();
}

}  // namespace
