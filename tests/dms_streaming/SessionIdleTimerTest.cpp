// test-labels: threaded
// The idle deadline moves with each Restart without a lock or a wake; the
// watching thread catches up when the deadline it knew of passes.
#include "dms_streaming/SessionIdleTimer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Expiries {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;

    std::function<void()> Callback() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            last = Clock::now();
            changed.notify_all();
        };
    }
    bool WaitFor(int n, milliseconds limit = milliseconds(20000)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

TEST(SessionIdleTimerTest, ExpiresOnceNoEarlierThanTheLastRestartAllows) {
    Expiries expiries;
    SessionIdleTimer timer(expiries.Callback());
    timer.Restart(300);
    std::this_thread::sleep_for(milliseconds(150));
    const Clock::time_point last_restart = Clock::now();
    timer.Restart(300);  // the armed timer fires early and waits for the rest
    ASSERT_TRUE(expiries.WaitFor(1));
    EXPECT_GE(expiries.last - last_restart, milliseconds(300));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(1, expiries.Count());
}

TEST(SessionIdleTimerTest, AShorterLimitRearmsAtOnce) {
    Expiries expiries;
    SessionIdleTimer timer(expiries.Callback());
    timer.Restart(600000);
    timer.Restart(50);
    EXPECT_TRUE(expiries.WaitFor(1));
}

TEST(SessionIdleTimerTest, CancelAndDestructionStopIt) {
    Expiries expiries;
    {
        SessionIdleTimer cancelled(expiries.Callback());
        cancelled.Restart(50);
        cancelled.Cancel();
        SessionIdleTimer destroyed(expiries.Callback());
        destroyed.Restart(50);
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(0, expiries.Count());

    // Armed again after a Cancel, and after an expiry.
    SessionIdleTimer timer(expiries.Callback());
    timer.Restart(50);
    timer.Cancel();
    timer.Restart(20);
    ASSERT_TRUE(expiries.WaitFor(1));
    timer.Restart(20);
    ASSERT_TRUE(expiries.WaitFor(2));
}

std::size_t Threads() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(tasks);
    }
    return count;
}

bool ThreadsDropTo(std::size_t count) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Threads() > count && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return Threads() == count;
}

// One thread watches every limit; Stop ends it, and the next watch brings
// it back.
TEST(SessionIdleTimerTest, StopEndsTheWatchingThreadAndALaterWatchBringsItBack) {
    Expiries expiries;
    SessionIdleTimer first(expiries.Callback());
    first.Restart(20);
    ASSERT_TRUE(expiries.WaitFor(1));
    // Counted while it runs: a sanitizer may start a thread of its own with
    // the first one.
    const std::size_t running = Threads();
    IdleSweep::Instance().Stop();
    // A joined thread may still be listed for a moment (its exit goes on
    // after the join returns; under qemu-user for longer).
    EXPECT_TRUE(ThreadsDropTo(running - 1)) << Threads() << " threads";
    SessionIdleTimer again(expiries.Callback());
    again.Restart(20);
    EXPECT_EQ(running, Threads());
    EXPECT_TRUE(expiries.WaitFor(2));
    IdleSweep::Instance().Stop();
    EXPECT_EQ(2, expiries.Count());
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
