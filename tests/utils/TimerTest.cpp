// test-labels: threaded
#include "utils/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

namespace vrx_upnp {
namespace utils {

// Reaches the id counter so the wrap-around can be tested without starting
// two billion timers.
class TimerTestPeer {
  public:
    static void SetLastId(Timer* timer, int id) {
        std::lock_guard<std::recursive_mutex> lock(timer->mutex_);
        timer->last_id_ = id;
    }
};

}  // namespace utils
}  // namespace vrx_upnp

using vrx_test::LogCapture;
using vrx_upnp::utils::Timer;
using vrx_upnp::utils::TimerTestPeer;

namespace {

// Only bounds a wait for something that must happen; never tuned to speed.
constexpr auto kPatience = std::chrono::seconds(30);
// Long enough that such a timer never fires while a test runs.
constexpr int kNever = 600000;

struct Fired {
    int id;
    void* data;
    std::thread::id thread;
};

// Everything the timer thread reports, in firing order.
class Journal {
  public:
    void Add(int id, void* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        fired_.push_back({id, data, std::this_thread::get_id()});
        changed_.notify_all();
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return fired_.size() >= count; });
    }
    std::vector<Fired> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Fired> fired_;
};

Journal* journal = nullptr;

void Record(int id, void* data) {
    journal->Add(id, data);
}

// A one-shot latch with a bounded wait.
class Latch {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Timer::TerminateManager();
        journal = &journal_;
    }
    void TearDown() override {
        Timer::TerminateManager();
        journal = nullptr;
    }
    // Joins the timer thread: whatever has not fired by now never will.
    std::vector<Fired> Settle() {
        Timer::TerminateManager();
        return journal_.Events();
    }

    Journal journal_;
};

TEST_F(TimerTest, FireInDeadlineOrderOnceOnTheTimerThread) {
    int slow_tag = 0;
    int fast_tag = 0;
    int zero_tag = 0;
    Timer* timer = Timer::GetInstance();
    // The slow one is started before the fast one with a wide margin, so
    // only a descheduling of more than half a second could swap them.
    int const zero = timer->Start(0, Record, &zero_tag);
    int const slow = timer->Start(600, Record, &slow_tag);
    int const fast = timer->Start(50, Record, &fast_tag);
    EXPECT_EQ(1, zero);
    EXPECT_EQ(2, slow);
    EXPECT_EQ(3, fast);
    ASSERT_TRUE(journal_.WaitForCount(3));

    std::vector<Fired> const fired = Settle();
    ASSERT_EQ(3u, fired.size());
    EXPECT_EQ(zero, fired[0].id);
    EXPECT_EQ(&zero_tag, fired[0].data);
    EXPECT_EQ(fast, fired[1].id);
    EXPECT_EQ(&fast_tag, fired[1].data);
    EXPECT_EQ(slow, fired[2].id);
    EXPECT_EQ(&slow_tag, fired[2].data);
    for (const Fired& f : fired) {
        EXPECT_NE(std::this_thread::get_id(), f.thread);
        EXPECT_EQ(fired[0].thread, f.thread);
    }
}

TEST_F(TimerTest, CancelHandsBackDataOnlyForPendingTimers) {
    Timer* timer = Timer::GetInstance();
    int done_tag = 0;
    int const done = timer->Start(0, Record, &done_tag);
    ASSERT_TRUE(journal_.WaitForCount(1));

    int pending_tag = 0;
    int const pending = timer->Start(kNever, Record, &pending_tag);
    void* data = nullptr;
    timer->Cancel(pending, &data);
    EXPECT_EQ(&pending_tag, data);
    timer->Cancel(pending, nullptr);

    int marker = 0;
    for (int id : {done, pending, 0, -1, 12345}) {
        SCOPED_TRACE(id);
        void* untouched = &marker;
        timer->Cancel(id, &untouched);
        EXPECT_EQ(&marker, untouched);
        timer->Cancel(id, nullptr);
    }
    std::vector<Fired> const fired = Settle();
    ASSERT_EQ(1u, fired.size());
    EXPECT_EQ(done, fired[0].id);
}

// A timer whose deadline has passed but whose completion has not yet run
// must still be stoppable by Cancel.
void CancelExpiredSibling(int, void*) {
    Timer* timer = Timer::GetInstance();
    int const victim = timer->Start(0, Record, nullptr);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
    }
    static int sentinel_tag = 0;
    void* data = &sentinel_tag;
    timer->Cancel(victim, &data);
    EXPECT_EQ(nullptr, data);
    // Due after the victim on the same thread: had the victim survived, it
    // would be recorded first.
    timer->Start(50, Record, &sentinel_tag);
}

// Pending counts what is still due: a fired or cancelled timer leaves it.
TEST_F(TimerTest, PendingCountsOnlyTimersStillDue) {
    Timer* timer = Timer::GetInstance();
    EXPECT_EQ(0u, timer->Pending());
    const int never = timer->Start(kNever, &Record, nullptr);
    const int other = timer->Start(kNever, &Record, nullptr);
    EXPECT_EQ(2u, timer->Pending());
    timer->Cancel(other, nullptr);
    EXPECT_EQ(1u, timer->Pending());
    timer->Start(0, &Record, nullptr);
    ASSERT_TRUE(journal_.WaitForCount(1));
    EXPECT_EQ(1u, timer->Pending());
    timer->Cancel(never, nullptr);
    EXPECT_EQ(0u, timer->Pending());
}

TEST_F(TimerTest, CancelStopsATimerWhoseDeadlineHasPassed) {
    Timer::GetInstance()->Start(0, CancelExpiredSibling, nullptr);
    ASSERT_TRUE(journal_.WaitForCount(1));
    std::vector<Fired> const fired = Settle();
    ASSERT_EQ(1u, fired.size());
    EXPECT_NE(nullptr, fired[0].data);
}

struct Blocker {
    Latch entered;
    Latch release;
    std::atomic<bool> finished{false};
    int queued_tag = 0;
    int queued = 0;  // written before entered opens
};

// Starts a sibling that falls due while this callback still holds the
// timer thread, then blocks until released.
void BlockUntilReleased(int, void* data) {
    Blocker* blocker = static_cast<Blocker*>(data);
    blocker->queued = Timer::GetInstance()->Start(0, Record, &blocker->queued_tag);
    blocker->entered.Open();
    EXPECT_TRUE(blocker->release.Wait());
    blocker->finished = true;
}

TEST_F(TimerTest, CancelWaitsForARunningCallback) {
    Timer* timer = Timer::GetInstance();
    Blocker blocker;
    int const running = timer->Start(0, BlockUntilReleased, &blocker);
    ASSERT_TRUE(blocker.entered.Wait());

    std::atomic<bool> finished_when_returned{false};
    void* queued_data = nullptr;
    size_t fired_when_returned = 0;
    Latch returned;
    std::thread canceller([&] {
        timer->Cancel(blocker.queued, &queued_data);
        finished_when_returned = blocker.finished.load();
        fired_when_returned = journal_.Events().size();
        void* untouched = &queued_data;
        timer->Cancel(running, &untouched);
        EXPECT_EQ(&queued_data, untouched);
        returned.Open();
    });
    // Gives a wrong implementation the chance to return early; a right one
    // passes however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    blocker.release.Open();
    ASSERT_TRUE(returned.Wait());
    canceller.join();
    EXPECT_TRUE(finished_when_returned);
    // The lock is not fair: once the callback returns, either Cancel or the
    // due sibling may take it first. Cancel won: no callback ever. The
    // sibling won: it had run, once, before Cancel returned.
    std::vector<Fired> const fired = Settle();
    if (queued_data != nullptr) {
        EXPECT_EQ(&blocker.queued_tag, queued_data);
        EXPECT_EQ(0u, fired_when_returned);
        EXPECT_TRUE(fired.empty());
    } else {
        EXPECT_EQ(1u, fired_when_returned);
        ASSERT_EQ(1u, fired.size());
        EXPECT_EQ(blocker.queued, fired[0].id);
    }
}

struct Chain {
    std::vector<int> ids;
    int remaining = 4;
    int victim = 0;
    void* victim_data = nullptr;
};

void Rearm(int id, void* data) {
    Chain* chain = static_cast<Chain*>(data);
    chain->ids.push_back(id);
    if (chain->victim != 0) {
        Timer::GetInstance()->Cancel(chain->victim, &chain->victim_data);
        chain->victim = 0;
    }
    // Cancelling itself is a no-op: the timer has already fired.
    Timer::GetInstance()->Cancel(id, nullptr);
    if (--chain->remaining > 0) {
        Timer::GetInstance()->Start(5, Rearm, chain);
    } else {
        Timer::GetInstance()->Start(0, Record, chain);
    }
}

TEST_F(TimerTest, CallbackMayStartAndCancel) {
    Timer* timer = Timer::GetInstance();
    Chain chain;
    int victim_tag = 0;
    chain.victim = timer->Start(kNever, Record, &victim_tag);
    timer->Start(0, Rearm, &chain);
    ASSERT_TRUE(journal_.WaitForCount(1));
    std::vector<Fired> const fired = Settle();
    ASSERT_EQ(1u, fired.size());
    EXPECT_EQ(&chain, fired[0].data);
    EXPECT_EQ(&victim_tag, chain.victim_data);
    ASSERT_EQ(4u, chain.ids.size());
    for (size_t i = 1; i < chain.ids.size(); ++i) {
        EXPECT_LT(chain.ids[i - 1], chain.ids[i]);
    }
}

TEST_F(TimerTest, TerminateCancelsPendingTimersAndRestartsIds) {
    Timer* timer = Timer::GetInstance();
    for (int i = 0; i < 5; ++i) {
        timer->Start(kNever, Record, nullptr);
    }
    Timer::TerminateManager();
    Timer::TerminateManager();
    EXPECT_TRUE(journal_.Events().empty());

    Timer::InitializeManager();
    EXPECT_EQ(1, Timer::GetInstance()->Start(0, Record, nullptr));
    ASSERT_TRUE(journal_.WaitForCount(1));
    EXPECT_EQ(1u, Settle().size());
}

struct Terminator {
    int pending_tag = 0;
    int start_on_old = -1;
    int start_on_new = 0;
    Latch done;
};

void TerminateFromCallback(int, void* data) {
    Terminator* t = static_cast<Terminator*>(data);
    Timer* old_timer = Timer::GetInstance();
    Timer::TerminateManager();
    // The old service is winding down: it takes no new timers.
    t->start_on_old = old_timer->Start(0, Record, &t->pending_tag);
    // A new service starts on its own thread.
    t->start_on_new = Timer::GetInstance()->Start(0, Record, t);
    t->done.Open();
}

TEST_F(TimerTest, TerminateFromInsideACallbackNeitherDeadlocksNorFiresPending) {
    Terminator t;
    Timer* timer = Timer::GetInstance();
    timer->Start(kNever, Record, &t.pending_tag);
    timer->Start(0, TerminateFromCallback, &t);
    ASSERT_TRUE(t.done.Wait());
    ASSERT_TRUE(journal_.WaitForCount(1));
    std::vector<Fired> const fired = Settle();
    ASSERT_EQ(1u, fired.size());
    EXPECT_EQ(&t, fired[0].data);
    EXPECT_EQ(0, t.start_on_old);
    EXPECT_EQ(1, t.start_on_new);
}

void EnterThenTerminate(int, void* data) {
    static_cast<Latch*>(data)->Open();
    Timer::TerminateManager();
}

// Whichever side takes the service first, neither may deadlock.
TEST_F(TimerTest, TerminateFromACallbackAndAnotherThreadAtOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Latch entered;
        Timer::GetInstance()->Start(0, EnterThenTerminate, &entered);
        ASSERT_TRUE(entered.Wait());
        Timer::TerminateManager();
    }
}

TEST_F(TimerTest, NullCallbackIsLogged) {
    LogCapture capture;
    Timer* timer = Timer::GetInstance();
    timer->Start(0, nullptr, nullptr);
    // Same thread, later deadline: the null timer has been handled first.
    timer->Start(20, Record, nullptr);
    ASSERT_TRUE(journal_.WaitForCount(1));
    EXPECT_TRUE(capture.Contains("timer_callback is NULL..!!"));
}

TEST_F(TimerTest, IdsWrapPastIntMaxSkippingLiveTimers) {
    Timer* timer = Timer::GetInstance();
    EXPECT_EQ(1, timer->Start(kNever, Record, nullptr));
    EXPECT_EQ(2, timer->Start(kNever, Record, nullptr));
    TimerTestPeer::SetLastId(timer, INT_MAX - 1);
    EXPECT_EQ(INT_MAX, timer->Start(kNever, Record, nullptr));
    EXPECT_EQ(3, timer->Start(kNever, Record, nullptr));
    timer->Cancel(1, nullptr);
    TimerTestPeer::SetLastId(timer, INT_MAX);
    EXPECT_EQ(1, timer->Start(kNever, Record, nullptr));
    EXPECT_TRUE(Settle().empty());
}

// Start and Cancel race the timer thread from several threads: each timer
// must end either cancelled (data handed back, never fired) or fired once.
TEST_F(TimerTest, ConcurrentStartAndCancelKeepFiredOrCancelledExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    Timer* timer = Timer::GetInstance();
    std::vector<int> tags(kThreads * kPerThread);
    std::vector<int> ids(tags.size());
    std::vector<char> cancelled(tags.size(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                size_t const slot = static_cast<size_t>(t * kPerThread + i);
                ids[slot] = timer->Start(i % 3, Record, &tags[slot]);
                if (i % 2 == 0) {
                    std::this_thread::yield();
                    void* data = nullptr;
                    timer->Cancel(ids[slot], &data);
                    if (data != nullptr) {
                        EXPECT_EQ(&tags[slot], data);
                        cancelled[slot] = 1;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    size_t uncancelled = 0;
    for (char c : cancelled) {
        uncancelled += c ? 0 : 1;
    }
    ASSERT_TRUE(journal_.WaitForCount(uncancelled));
    std::vector<Fired> const fired = Settle();

    std::map<void*, int> times_fired;
    std::map<int, int> ids_seen;
    for (const Fired& f : fired) {
        ++times_fired[f.data];
        ++ids_seen[f.id];
    }
    EXPECT_EQ(uncancelled, fired.size());
    for (size_t slot = 0; slot < tags.size(); ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(cancelled[slot] ? 0 : 1, times_fired[&tags[slot]]);
    }
    for (auto const& entry : ids_seen) {
        EXPECT_EQ(1, entry.second) << "id " << entry.first;
    }
}

}  // namespace
