// test-labels: threaded netns
#include "network_layer/NetworkInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetNamespace.h"

namespace vrx_upnp {
namespace network_layer {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using vrx_test::LogCapture;
using vrx_test::WlanTestbed;

// An upper limit for waits that normally end much sooner; it is reached only when something
// expected does not happen.
constexpr auto kEventBound = std::chrono::seconds(10);
// Raised by Flush(); recorders ignore it.
constexpr const char* kFlushName = "flush0";
// The entry a scan yields when no real interface qualifies, so a scanned table is not empty even
// without a network.
const NetInfo kFallback{"localhost", "127.0.0.1", ""};

// One recorded callback. The hook and the listeners share this type, so their records can be
// compared directly.
struct Seen {
    std::string who;
    std::string name;
    NicEvent event;
    // Filled by the hook only; listeners record an empty string.
    std::string ip;  // the table's address for `name` when the hook ran
    // One counter for all sources, so numbers from the hook and from different listeners can be
    // ordered against each other.
    int seq;
    steady_clock::time_point at;
};

using Event = std::pair<std::string, NicEvent>;

// Collects events from the hook and from listeners on several threads into one list, told apart by
// the who label.
class Recorder {
  public:
    void Add(const std::string& who, const std::string& name, NicEvent event,
             const std::string& ip) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({who, name, event, ip, next_seq_++, steady_clock::now()});
        cv_.notify_all();
    }

    std::vector<Seen> From(const std::string& who) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Seen> out;
        // Returned in the order the events were recorded, as a copy that later events do not
        // change.
        for (const Seen& s : seen_) {
            if (s.who == who) {
                out.push_back(s);
            }
        }
        return out;
    }

    std::vector<Event> EventsFrom(const std::string& who) {
        std::vector<Event> out;
        for (const Seen& s : From(who)) {
            out.emplace_back(s.name, s.event);
        }
        return out;
    }

    bool WaitCount(const std::string& who, size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts only this source and succeeds at count or more, so a test that needs an exact
        // number compares the list afterwards.
        return cv_.wait_for(lock, kEventBound, [&] {
            return static_cast<size_t>(std::count_if(
                       seen_.begin(), seen_.end(), [&](const Seen& s) { return s.who == who; })) >=
                   count;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;  // guarded by mutex_
    int next_seq_ = 0;        // guarded by mutex_
};

// Stands in for the server manager: records each event with the address the
// table holds for the interface at that moment.
class ScopedHook {
  public:
    // The hook is static and not tied to one monitor, so only one ScopedHook can be in effect at a
    // time. The lambda keeps raw pointers, so recorder and subject must outlive this object.
    ScopedHook(Recorder* recorder, NetworkInterface* subject) {
        NetworkInterface::SetServerEventHook(
            [recorder, subject](const std::string& name, const NicEvent& event) {
                // The barrier event is dropped here and in RecordingListener, so Flush() does not
                // disturb the event lists that tests compare.
                if (name == kFlushName) {
                    return;
                }
                NetInfo info;
                // The lookup runs from inside the hook, so the monitor must be able to answer
                // queries while it raises an event. If the name is not in the table, info stays as
                // constructed.
                subject->GetNetworkInformationMA(name, info);
                recorder->Add("hook", name, event, info.ip);
            });
    }
    ~ScopedHook() { NetworkInterface::SetServerEventHook(nullptr); }
};

class RecordingListener : public NetworkEventListener {
  public:
    // who labels the records of this listener; several listeners can share one recorder.
    RecordingListener(Recorder* recorder, std::string who) : recorder_(recorder), who_(who) {}
    void OnNetworkChanged(std::string& interfaceName, NicEvent event) override {
        if (interfaceName != kFlushName) {
            recorder_->Add(who_, interfaceName, event, "");
        }
    }

  private:
    Recorder* recorder_;
    std::string who_;
};

// Two of these meet only when both notification threads run them at once,
// so once they have met every job posted before them has finished.
class BarrierListener : public NetworkEventListener {
  public:
    // Lives on the stack of Flush(), which withdraws both listeners before it returns.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        int arrived = 0;  // guarded by mutex
    };
    explicit BarrierListener(Shared* shared) : shared_(shared) {}
    void OnNetworkChanged(std::string&, NicEvent) override {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        ++shared_->arrived;
        shared_->cv.notify_all();
        // Holding this thread here forces the other barrier job onto the second thread. The wait
        // is bounded, so a missing partner makes Flush() fail instead of blocking the thread for
        // good.
        shared_->cv.wait_for(lock, kEventBound, [&] { return shared_->arrived >= 2; });
    }

  private:
    Shared* shared_;
};

// Waits until the notification threads have finished every job posted so far.
bool Flush(NetworkInterface& monitor) {
    BarrierListener::Shared shared;
    BarrierListener a(&shared);
    BarrierListener b(&shared);
    int ida = monitor.AddNetIfListener(&a);
    int idb = monitor.AddNetIfListener(&b);
    // Raises the event directly without adding the name to the table, so table checks after a
    // flush are unaffected.
    monitor.NotifyNICIfEvent(NIC_ADDED, kFlushName);
    bool met = false;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        met = shared.cv.wait_for(lock, kEventBound, [&] { return shared.arrived >= 2; });
    }
    // Withdrawal waits for a callback that is still running, and a queued one is skipped, so the
    // listeners and shared may leave the stack afterwards, even when the barrier was not met.
    monitor.DeleteNetIfListener(ida);
    monitor.DeleteNetIfListener(idb);
    return met;
}

// Carrier and address changes reach the kernel's lists asynchronously:
// polls `done` (which may scan) until it holds, bounded.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = steady_clock::now() + kEventBound;
    while (!done()) {
        // Checked only after a failed attempt, so done runs at least once.
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Despite its name, the call below copies the monitor's current table and does not ask the kernel.
// This is what lets the table tests run without real interfaces.
std::vector<NetInfo> Table(NetworkInterface& monitor) {
    std::vector<NetInfo> out;
    monitor.ScanNetworkInterface(&out);
    return out;
}

// ---------------------------------------------------------------------------
// Table, selection and host-reported changes (no kernel involved).

class MonitorTableTest : public ::testing::Test {
  protected:
    NetworkInterface monitor_;
    Recorder recorder_;
    // Declared last and so destroyed first: the static hook is cleared while the recorder and the
    // monitor it points to still exist.
    ScopedHook hook_{&recorder_, &monitor_};
};

// Selection and table are separate: a name can be selected without being present, and present
// without being selected. Events come only from names that are in the table.
TEST_F(MonitorTableTest, SelectionRules) {
    LogCapture log;
    EXPECT_FALSE(monitor_.SelectNetworkInterface(""));
    EXPECT_TRUE(log.Contains("Invalid param!!!"));

    // Empty table: selected, announced once a scan finds it.
    EXPECT_TRUE(monitor_.SelectNetworkInterface("wlan0"));
    // An interface reported by the host is selected automatically, which puts eth1 second in the
    // list checked below.
    EXPECT_EQ(0, monitor_.NotifyNICAdded("eth1", "10.1.0.5", "255.255.0.0"));
    // Non-empty table without the name: false, but the name stays selected.
    EXPECT_FALSE(monitor_.SelectNetworkInterface("p2p-wlan0-0"));
    EXPECT_EQ((std::vector<std::string>{"wlan0", "eth1", "p2p-wlan0-0"}),
              monitor_.GetSelectedNetworkInterfaces());
    // The name was selected earlier, so its arrival raises NIC_ADDED without a second entry in the
    // selection.
    EXPECT_EQ(0, monitor_.NotifyNICAdded("p2p-wlan0-0", "192.168.49.1", "255.255.255.0"));

    log.Clear();
    EXPECT_TRUE(monitor_.SelectNetworkInterface("eth1"));
    EXPECT_TRUE(log.Contains("NetworkInterface is already selected"));

    EXPECT_FALSE(monitor_.UnselectNetworkInterface("eth7"));
    EXPECT_TRUE(monitor_.UnselectNetworkInterface("wlan0"));  // not in the table: no event
    EXPECT_TRUE(monitor_.UnselectNetworkInterface("eth1"));
    // For an interface in the table, unselecting raises NIC_REMOVED and selecting again raises
    // NIC_ADDED, although the table itself does not change.
    EXPECT_TRUE(monitor_.SelectNetworkInterface("eth1"));

    // The four events are the two arrivals and then the unselect and reselect of eth1. wlan0
    // raises none, since it was selected and unselected without ever being in the table.
    EXPECT_EQ((std::vector<Event>{{"eth1", NIC_ADDED},
                                  {"p2p-wlan0-0", NIC_ADDED},
                                  {"eth1", NIC_REMOVED},
                                  {"eth1", NIC_ADDED}}),
              recorder_.EventsFrom("hook"));

    std::vector<NetInfo> active{kFallback};  // appended to, not replaced
    monitor_.GetActiveSelectedNetworkInterfaces(&active);
    EXPECT_EQ((std::vector<NetInfo>{kFallback,
                                    {"eth1", "10.1.0.5", "255.255.0.0"},
                                    {"p2p-wlan0-0", "192.168.49.1", "255.255.255.0"}}),
              active);
    std::vector<NetInfo> all{kFallback};  // replaced
    monitor_.ScanNetworkInterface(&all);
    // Two entries and not three: the fallback put in beforehand is gone and only eth1 and
    // p2p-wlan0-0 remain.
    EXPECT_EQ(2u, all.size());
}

TEST_F(MonitorTableTest, HostReportedChanges) {
    LogCapture log;
    struct BadAdd {
        std::string name, ip, mask;
    };
    // Each case leaves out one of name, address and mask; none of them may be missing.
    for (const BadAdd& c : std::vector<BadAdd>{
             {"", "10.0.0.1", "255.0.0.0"}, {"eth0", "", "255.0.0.0"}, {"eth0", "10.0.0.1", ""}}) {
        SCOPED_TRACE(c.name + "|" + c.ip + "|" + c.mask);
        log.Clear();
        EXPECT_EQ(1, monitor_.NotifyNICAdded(c.name, c.ip, c.mask));
        EXPECT_TRUE(log.Contains("Invalid Params!!!"));
    }
    EXPECT_EQ(1, monitor_.NotifyNICRemoved(""));
    // The refused reports must leave no partial entry behind.
    EXPECT_TRUE(Table(monitor_).empty());

    EXPECT_EQ(0, monitor_.NotifyNICAdded("eth0", "10.0.0.1", "255.0.0.0"));
    // Removes eth0 from the selection only; its table entry stays, which makes the next report one
    // for a known name.
    EXPECT_TRUE(monitor_.UnselectNetworkInterface("eth0"));
    // Known name: no event, nothing changed in the table, but selected again.
    log.Clear();
    EXPECT_EQ(0, monitor_.NotifyNICAdded("eth0", "10.9.9.9", "255.255.255.0"));
    EXPECT_TRUE(log.Contains("Interface [eth0] is already added!!"));
    EXPECT_EQ((std::vector<NetInfo>{{"eth0", "10.0.0.1", "255.0.0.0"}}), Table(monitor_));
    EXPECT_EQ(std::vector<std::string>{"eth0"}, monitor_.GetSelectedNetworkInterfaces());

    EXPECT_EQ(0, monitor_.NotifyNICRemoved("eth0"));
    EXPECT_TRUE(Table(monitor_).empty());
    // Removal clears the table entry but keeps the selection, so the interface would be announced
    // again if it came back.
    EXPECT_EQ(std::vector<std::string>{"eth0"}, monitor_.GetSelectedNetworkInterfaces());
    log.Clear();
    // Removing an absent interface is not an error and raises nothing; only an empty name is
    // refused.
    EXPECT_EQ(0, monitor_.NotifyNICRemoved("eth0"));
    EXPECT_TRUE(log.Contains("Interface [eth0] is already removed!!"));

    // An unselected interface leaves without an event.
    EXPECT_EQ(0, monitor_.NotifyNICAdded("eth2", "10.2.0.1", "255.255.0.0"));
    EXPECT_TRUE(monitor_.UnselectNetworkInterface("eth2"));
    EXPECT_EQ(0, monitor_.NotifyNICRemoved("eth2"));

    // Five events for eight accepted calls. The first eth0 removal comes from the unselect and the
    // second from the reported removal; the repeated add and the repeated removal are silent. The
    // eth2 removal also comes from its unselect, not from its departure.
    EXPECT_EQ((std::vector<Event>{{"eth0", NIC_ADDED},
                                  {"eth0", NIC_REMOVED},
                                  {"eth0", NIC_REMOVED},
                                  {"eth2", NIC_ADDED},
                                  {"eth2", NIC_REMOVED}}),
              recorder_.EventsFrom("hook"));
}

TEST_F(MonitorTableTest, LookupsByNameAndAddress) {
    LogCapture log;
    // Recognizable values, so the check after the failing lookups can show that a failure leaves
    // the output untouched.
    NetInfo info{"keep", "keep", "keep"};
    EXPECT_EQ(1, monitor_.GetNetworkInformationMA("wlan0", info));
    EXPECT_EQ(1, monitor_.GetNetworkInformationByIp("10.0.0.1", info));
    EXPECT_TRUE(log.Contains("available_net_interfaces_ empty!"));

    monitor_.NotifyNICAdded("wlan0", "10.0.0.1", "255.255.255.0");
    monitor_.NotifyNICAdded("eth0", "10.0.1.1", "255.255.255.0");
    log.Clear();
    EXPECT_EQ(1, monitor_.GetNetworkInformationByIp("", info));
    EXPECT_TRUE(log.Contains("local ip address empty!"));
    // The address must match an interface exactly; being in the same subnet as wlan0 is not
    // enough.
    EXPECT_EQ(1, monitor_.GetNetworkInformationByIp("10.0.0.2", info));
    EXPECT_TRUE(log.Contains("No info for local ip 10.0.0.2!"));
    EXPECT_EQ(1, monitor_.GetNetworkInformationMA("", info));
    EXPECT_EQ(1, monitor_.GetNetworkInformationMA("wlan1", info));
    EXPECT_EQ((NetInfo{"keep", "keep", "keep"}), info);

    EXPECT_EQ(0, monitor_.GetNetworkInformationMA("eth0", info));
    EXPECT_EQ((NetInfo{"eth0", "10.0.1.1", "255.255.255.0"}), info);
    EXPECT_EQ(0, monitor_.GetNetworkInformationByIp("10.0.0.1", info));
    EXPECT_EQ((NetInfo{"wlan0", "10.0.0.1", "255.255.255.0"}), info);
}

TEST_F(MonitorTableTest, MergingAScan) {
    // Only wlan0 and eth0 are selected. eth1 will enter and leave the table without an event.
    monitor_.SelectNetworkInterface("wlan0");
    monitor_.SelectNetworkInterface("eth0");
    std::vector<NetInfo> scan{{"wlan0", "10.0.0.1", "255.255.255.0"},
                              {"eth0", "10.0.1.1", "255.255.255.0"},
                              {"eth1", "10.0.2.1", "255.255.255.0"},
                              {"", "10.0.3.1", "255.255.255.0"},
                              {"eth3", "", "255.255.255.0"},
                              // a second address of wlan0 is not an address change
                              {"wlan0", "10.0.0.2", "255.255.255.0"}};
    monitor_.ScanAvailableNetworkInterface(scan);
    // The merge empties the vector it is given, so it must be filled again before each further
    // merge. Of the six entries three reach the table: one has no name, one no address, and the
    // last repeats wlan0.
    EXPECT_TRUE(scan.empty());
    EXPECT_EQ((std::vector<NetInfo>{{"wlan0", "10.0.0.1", "255.255.255.0"},
                                    {"eth0", "10.0.1.1", "255.255.255.0"},
                                    {"eth1", "10.0.2.1", "255.255.255.0"}}),
              Table(monitor_));

    // eth0 and eth1 gone (only the selected one raises), wlan0 moved.
    scan = {{"wlan0", "10.0.0.1", "255.255.255.0"}, {"wlan0", "10.0.0.2", "255.255.255.0"}};
    monitor_.ScanAvailableNetworkInterface(scan);
    scan = {{"wlan0", "172.16.0.1", "255.255.0.0"}};
    // Now the stored address is missing from the scan while the name is still there, which makes
    // it an address change: NIC_REMOVED first, then NIC_IPCHANGED.
    monitor_.ScanAvailableNetworkInterface(scan);
    EXPECT_EQ((std::vector<NetInfo>{{"wlan0", "172.16.0.1", "255.255.0.0"}}), Table(monitor_));

    auto hook = recorder_.From("hook");
    // An ASSERT, because the checks below index entries 3 and 4.
    ASSERT_EQ(5u, hook.size());
    EXPECT_EQ((std::vector<Event>{{"wlan0", NIC_ADDED},
                                  {"eth0", NIC_ADDED},
                                  {"eth0", NIC_REMOVED},
                                  {"wlan0", NIC_REMOVED},
                                  {"wlan0", NIC_IPCHANGED}}),
              recorder_.EventsFrom("hook"));
    // Receivers of NIC_REMOVED still see the old address, those of
    // NIC_IPCHANGED the new one, at least 500 ms later.
    EXPECT_EQ("10.0.0.1", hook[3].ip);
    EXPECT_EQ("172.16.0.1", hook[4].ip);
    EXPECT_GE(hook[4].at - hook[3].at, milliseconds(500));
}

// ---------------------------------------------------------------------------
// Listeners.

TEST_F(MonitorTableTest, HookFirstThenEveryListener) {
    LogCapture log;
    // Raised before any listener is registered, so only the hook records it. That makes the later
    // removal entry 1 of the hook's list.
    monitor_.NotifyNICAdded("eth0", "10.0.0.1", "255.0.0.0");
    EXPECT_TRUE(log.Contains("event listener vector is empty!!"));

    RecordingListener first(&recorder_, "first");
    RecordingListener second(&recorder_, "second");
    EXPECT_EQ(0, monitor_.AddNetIfListener(&first));
    EXPECT_EQ(1, monitor_.AddNetIfListener(&second));
    // A null listener is refused with -1 and uses up no id.
    EXPECT_EQ(-1, monitor_.AddNetIfListener(nullptr));
    log.Clear();
    monitor_.NotifyNICRemoved("eth0");
    EXPECT_TRUE(log.Contains("2 event listeners are notified!!!"));
    // Listeners run on the notification threads, so their records have to be waited for. The
    // hook's record is there as soon as the call above returns.
    ASSERT_TRUE(recorder_.WaitCount("first", 1));
    ASSERT_TRUE(recorder_.WaitCount("second", 1));

    auto hook = recorder_.From("hook");
    ASSERT_EQ(2u, hook.size());
    for (const char* who : {"first", "second"}) {
        SCOPED_TRACE(who);
        auto seen = recorder_.From(who);
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ((Event{"eth0", NIC_REMOVED}), (Event{seen[0].name, seen[0].event}));
        // The shared sequence number shows that the hook had recorded the removal before either
        // listener did.
        EXPECT_LT(hook[1].seq, seen[0].seq);
    }

    // Ids are never reused.
    monitor_.DeleteNetIfListener(1);
    // Withdrawing an id twice, or one that was never given out, has no effect.
    monitor_.DeleteNetIfListener(1);
    monitor_.DeleteNetIfListener(42);
    // Id 1 is free again, yet the next one is 2, so a stale id cannot withdraw a later listener.
    EXPECT_EQ(2, monitor_.AddNetIfListener(&second));
}

// Holds every callback of its listeners until opened (or destroyed).
class Gate {
  public:
    ~Gate() { Open(); }
    void Open() {
        {
            // The lock ends with this block, so woken threads do not run straight into a mutex
            // still held.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts arrivals and never goes down, so WaitForWaiting also succeeds when callbacks have
        // already passed.
        ++waiting_;
        cv_.notify_all();
        // Bounded, so a test that never opens the gate cannot hold a notification thread for good.
        cv_.wait_for(lock, kEventBound, [&] { return open_; });
    }
    bool WaitForWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kEventBound, [&] { return waiting_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;    // guarded by mutex_
    bool open_ = false;  // guarded by mutex_
};

class GatedListener : public NetworkEventListener {
  public:
    explicit GatedListener(Gate* gate) : gate_(gate) {}
    void OnNetworkChanged(std::string&, NicEvent) override { gate_->Pass(); }

  private:
    Gate* gate_;
};

TEST_F(MonitorTableTest, WithdrawnListenerMissesPostedJobs) {
    // Two blockers because there are two notification threads; with one, the free thread could run
    // the target's job before it is withdrawn.
    Gate gate;
    GatedListener blocker_a(&gate);
    GatedListener blocker_b(&gate);
    RecordingListener target(&recorder_, "target");
    RecordingListener control(&recorder_, "control");
    const int a_id = monitor_.AddNetIfListener(&blocker_a);
    const int b_id = monitor_.AddNetIfListener(&blocker_b);
    const int target_id = monitor_.AddNetIfListener(&target);
    monitor_.AddNetIfListener(&control);
    // Also on an early return: no blocker callback outlives this test.
    struct Release {
        Gate& gate;
        NetworkInterface& monitor;
        int a, b;
        // The gate opens first because withdrawing waits for a running callback, and the blockers'
        // callbacks are waiting at the gate. As the object is declared after the gate and the
        // blockers, it is destroyed before them.
        ~Release() {
            gate.Open();
            monitor.DeleteNetIfListener(a);
            monitor.DeleteNetIfListener(b);
        }
    } release{gate, monitor_, a_id, b_id};

    // Jobs: blocker a, blocker b, target, control. Both notification threads
    // are held by the blockers, so the target's job is still queued.
    monitor_.NotifyNICIfEvent(NIC_ADDED, "eth0");
    // Confirms that both threads are held before the target is withdrawn.
    ASSERT_TRUE(gate.WaitForWaiting(2));
    // The target's callback has not started, so this returns without waiting and its queued job
    // must be skipped when its turn comes.
    monitor_.DeleteNetIfListener(target_id);
    gate.Open();
    ASSERT_TRUE(recorder_.WaitCount("control", 1));
    // The control's job was posted after the target's, so the target's turn has come by now. The
    // flush also rules out a target callback still running on the other thread.
    ASSERT_TRUE(Flush(monitor_));
    EXPECT_TRUE(recorder_.From("target").empty());
}

TEST_F(MonitorTableTest, WithdrawalWaitsForARunningCallback) {
    struct Slow : NetworkEventListener {
        Gate* gate = nullptr;
        // Written on a notification thread and read on the withdrawing thread, hence atomic.
        std::atomic<bool> finished{false};
        void OnNetworkChanged(std::string&, NicEvent) override {
            gate->Pass();
            // Set as the last step of the callback, so true means that the callback really got to
            // its end.
            finished = true;
        }
    } slow;
    Gate gate;
    slow.gate = &gate;
    const int id = monitor_.AddNetIfListener(&slow);
    std::atomic<bool> finished_when_withdrawn{false};
    std::thread withdraw;
    struct Release {
        Gate& gate;
        std::thread& withdraw;
        NetworkInterface& monitor;
        int id;
        // Opens the gate before joining, since the withdrawing thread may be waiting for the held
        // callback. The join has to happen before the std::thread is destroyed, because destroying
        // a joinable one terminates the process.
        ~Release() {
            gate.Open();
            if (withdraw.joinable()) {
                withdraw.join();
            }
            monitor.DeleteNetIfListener(id);
        }
    } release{gate, withdraw, monitor_, id};

    monitor_.NotifyNICIfEvent(NIC_ADDED, "eth0");
    // The callback must be under way first; a job still in the queue would be skipped instead of
    // waited for.
    ASSERT_TRUE(gate.WaitForWaiting(1));
    // Withdrawal blocks while the callback is held, so it needs its own thread; the test thread
    // has to stay free to open the gate.
    withdraw = std::thread([&] {
        monitor_.DeleteNetIfListener(id);
        // Read right after the withdrawal returns. A false value would mean that the caller could
        // have destroyed a listener still in use.
        finished_when_withdrawn = slow.finished.load();
    });
    gate.Open();
    withdraw.join();
    EXPECT_TRUE(finished_when_withdrawn);
}

TEST_F(MonitorTableTest, ListenerMayWithdrawItselfInItsCallback) {
    struct SelfRemoving : NetworkEventListener {
        NetworkInterface* monitor = nullptr;
        int id = -1;
        std::atomic<int> calls{0};
        void OnNetworkChanged(std::string& name, NicEvent) override {
            if (name != kFlushName) {
                ++calls;
                // Withdrawal normally waits for a running callback. Here that callback is the
                // caller, so waiting would never end; the monitor must recognize this case and
                // return.
                monitor->DeleteNetIfListener(id);
            }
        }
    } listener;
    listener.monitor = &monitor_;
    // The id is stored before the first event is raised, so the callback finds it set.
    listener.id = monitor_.AddNetIfListener(&listener);
    monitor_.NotifyNICIfEvent(NIC_ADDED, "eth0");
    ASSERT_TRUE(Flush(monitor_));
    // Raised after the withdrawal; the count of one below shows that it no longer arrives.
    monitor_.NotifyNICIfEvent(NIC_REMOVED, "eth0");
    ASSERT_TRUE(Flush(monitor_));
    EXPECT_EQ(1, listener.calls);
}

TEST_F(MonitorTableTest, ConcurrentChangesQueriesAndRegistrations) {
    RecordingListener listener(&recorder_, "listener");
    monitor_.AddNetIfListener(&listener);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            // Each thread works on its own name, so its adds and removes cannot collide with
            // another thread's and every add has to succeed.
            const std::string name = "eth" + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                if (monitor_.NotifyNICAdded(name, "10.0." + std::to_string(t) + ".1",
                                            "255.255.255.0") != 0) {
                    failed = true;
                }
                NetInfo info;
                // All threads look up the address of eth0, which the first thread keeps adding and
                // removing. Either result is right, so it is not checked; the point is reading
                // while the table changes.
                monitor_.GetNetworkInformationByIp("10.0.0.1", info);
                std::vector<NetInfo> active;
                monitor_.GetActiveSelectedNetworkInterfaces(&active);
                // One round raises four events: added, removed by the unselect, added by the
                // select, removed by the report. That makes 400 for each thread and 1200 in all.
                monitor_.UnselectNetworkInterface(name);
                monitor_.SelectNetworkInterface(name);
                monitor_.NotifyNICRemoved(name);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            // The listener dies at the end of each round while events are still being posted, so
            // this relies on withdrawal leaving no callback behind.
            RecordingListener passing(&recorder_, "passing");
            int id = monitor_.AddNetIfListener(&passing);
            monitor_.DeleteNetIfListener(id);
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed);
    // All changes are posted once the threads are joined; the flush then waits for their delivery
    // before the counts are compared.
    ASSERT_TRUE(Flush(monitor_));
    EXPECT_TRUE(Table(monitor_).empty());
    // The permanent listener was there from the start, so it must have received one callback for
    // each hook call, with none lost or doubled.
    EXPECT_EQ(recorder_.From("hook").size(), recorder_.From("listener").size());
}

TEST(NetworkInterfaceApiTest, NullListenerIsRefused) {
    // A value other than -1, to show that a refused registration overwrites the id.
    int id = 5;
    EXPECT_EQ(2007, RegisterNetworkEventListener(nullptr, id));
    EXPECT_EQ(-1, id);
    NetworkInterface::DestroyInstance();
    // Destroying again with no instance left is harmless, which teardown code relies on.
    NetworkInterface::DestroyInstance();
}

// ---------------------------------------------------------------------------
// The kernel's interfaces, in a namespace of our own with a real "wlan0".

class MonitorNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        inside_ = std::make_unique<vrx_test::ScopedNetnsEntry>(bed_->Device());
        ASSERT_TRUE(inside_->ok());
        // Created inside the namespace, so its threads live there too.
        monitor_ = NetworkInterface::GetInstance();
        hook_ = std::make_unique<ScopedHook>(&recorder_, monitor_);
    }
    // The hook goes first because it points to the monitor. The instance is destroyed while the
    // thread is still inside the namespace, and the namespace itself goes last. After an early
    // return from SetUp the same steps work on empty pointers.
    void TearDown() override {
        hook_.reset();
        NetworkInterface::DestroyInstance();
        inside_.reset();
        bed_.reset();
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<vrx_test::ScopedNetnsEntry> inside_;
    NetworkInterface* monitor_ = nullptr;
    Recorder recorder_;
    std::unique_ptr<ScopedHook> hook_;
};

TEST_F(MonitorNetnsTest, FollowsWlan0UpChangeDown) {
    // Selected before monitoring starts, so the first sighting of wlan0 raises an event.
    EXPECT_EQ(1, ConfigureNetworkInterface("wlan0", true));
    RecordingListener listener(&recorder_, "listener");
    int id = -1;
    ASSERT_EQ(0, RegisterNetworkEventListener(&listener, id));
    ASSERT_EQ(0, InitializeNetworkMonitor());
    std::vector<NetInfo> table;
    GetNetworkInterfaces(&table);
    // wlan0 is still down and the first merge is done when the start call returns, so the table
    // already holds the fallback. It is not selected and therefore raises nothing.
    EXPECT_EQ(std::vector<NetInfo>{kFallback}, table);

    // Up: the monitor thread finds it; the unselected fallback leaves quietly.
    ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    // Listeners are notified after the hook, so once this count is reached the hook's record is
    // there too.
    ASSERT_TRUE(recorder_.WaitCount("listener", 1));
    EXPECT_EQ((std::vector<Event>{{"wlan0", NIC_ADDED}}), recorder_.EventsFrom("hook"));
    EXPECT_EQ((std::vector<Event>{{"wlan0", NIC_ADDED}}), recorder_.EventsFrom("listener"));
    EXPECT_LT(recorder_.From("hook")[0].seq, recorder_.From("listener")[0].seq);
    NetInfo info;
    EXPECT_EQ(0, GetNetworkInterface("wlan0", info));
    EXPECT_EQ((NetInfo{"wlan0", "10.77.0.1", "255.255.255.0"}), info);
    EXPECT_EQ(0, GetNetworkInterfaceByIP("10.77.0.1", info));
    GetNetworkInterfaces(&table);
    EXPECT_EQ(std::vector<NetInfo>{info}, table);

    // Address change, with the monitor stopped around it so that no round
    // falls between the two kernel requests; the restart's first merge
    // raises both events before it returns.
    ASSERT_EQ(0, TerminateNetworkMonitor());
    ASSERT_TRUE(bed_->WlanChangeAddress("10.77.0.1/24", "10.78.0.1/16"));
    ASSERT_EQ(0, InitializeNetworkMonitor());
    auto hook = recorder_.From("hook");
    // One event from coming up and two from the address change; the checks below index entries 1
    // and 2.
    ASSERT_EQ(3u, hook.size());
    EXPECT_EQ((Event{"wlan0", NIC_REMOVED}), (Event{hook[1].name, hook[1].event}));
    // The hook still finds the old address on NIC_REMOVED, so a receiver can shut down what was
    // bound to it.
    EXPECT_EQ("10.77.0.1", hook[1].ip);
    EXPECT_EQ((Event{"wlan0", NIC_IPCHANGED}), (Event{hook[2].name, hook[2].event}));
    EXPECT_EQ("10.78.0.1", hook[2].ip);
    EXPECT_GE(hook[2].at - hook[1].at, milliseconds(500));
    EXPECT_EQ(0, GetNetworkInterface("wlan0", info));
    EXPECT_EQ((NetInfo{"wlan0", "10.78.0.1", "255.255.0.0"}), info);
    ASSERT_TRUE(recorder_.WaitCount("listener", 3));

    // Down.
    ASSERT_TRUE(bed_->WlanDown());
    ASSERT_TRUE(recorder_.WaitCount("listener", 4));
    EXPECT_EQ((Event{"wlan0", NIC_REMOVED}), recorder_.EventsFrom("hook").at(3));
    // The removal is raised before the same round adds the fallback.
    EXPECT_TRUE(Eventually([&] {
        GetNetworkInterfaces(&table);
        return table == std::vector<NetInfo>{kFallback};
    }));

    // The monitor stops before the listener is withdrawn, so no new event can be raised between
    // the two and the lists compared below are final.
    ASSERT_EQ(0, TerminateNetworkMonitor());
    UnRegisterEventListener(id);
    auto seen = recorder_.EventsFrom("listener");
    std::sort(seen.begin(), seen.end());  // two threads: order not promised
    auto raised = recorder_.EventsFrom("hook");
    std::sort(raised.begin(), raised.end());
    EXPECT_EQ(raised, seen);
}

TEST_F(MonitorNetnsTest, OnlyUpRunningNonLoopbackInterfacesAreListed) {
    // Brings loopback up with its own address, so that its absence from the scan shows it was
    // filtered and not merely down.
    ASSERT_TRUE(bed_->Device().LinkUp("lo"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());  // up, but no carrier while the peer is down
    std::vector<NetInfo> scanned;
    ASSERT_TRUE(monitor_->ScanAndGetNetworkInterface(&scanned));
    // The scan hands back the fallback entry and not an empty list when nothing qualifies.
    EXPECT_EQ(std::vector<NetInfo>{kFallback}, scanned);

    ASSERT_TRUE(bed_->PeerUp());
    EXPECT_TRUE(Eventually([&] {
        // Cleared for each attempt, so that entry 0 belongs to this scan. The name is looked at
        // only when the scan succeeded.
        scanned.clear();
        return monitor_->ScanAndGetNetworkInterface(&scanned) && scanned.at(0).name == "wlan0";
    }));
    EXPECT_EQ((std::vector<NetInfo>{{"wlan0", "10.77.0.1", "255.255.255.0"}}), scanned);
}

TEST_F(MonitorNetnsTest, UnselectedInterfaceChangesOnlyUpdateTheTable) {
    ASSERT_TRUE(bed_->PeerUp());
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    NetInfo info;
    // No monitor thread runs in this test; each Scan() call does one round on the test thread, so
    // the table changes only where the test asks for it.
    ASSERT_TRUE(Eventually([&] {
        monitor_->Scan();
        return monitor_->GetNetworkInformationMA("wlan0", info) == 0;
    }));
    ASSERT_TRUE(bed_->WlanChangeAddress("10.77.0.1/24", "10.77.0.9/24"));
    monitor_->Scan();
    EXPECT_EQ(0, monitor_->GetNetworkInformationMA("wlan0", info));
    // The table follows the new address even though nobody selected the interface.
    EXPECT_EQ("10.77.0.9", info.ip);
    ASSERT_TRUE(bed_->WlanDown());
    monitor_->Scan();
    EXPECT_EQ(std::vector<NetInfo>{kFallback}, Table(*monitor_));
    // Arrival, address change and departure have all happened by now without raising an event.
    EXPECT_TRUE(recorder_.From("hook").empty());
}

TEST_F(MonitorNetnsTest, ConfigureAllSelectsEveryInterfaceFallbackIncluded) {
    LogCapture log;
    EXPECT_EQ(1, ConfigureOnAllNetworkInterfaces(true));
    monitor_->Scan();
    // The fallback counts as an interface here: configuring all selects it, so it is announced
    // like a real one, and only once although it is met repeatedly.
    EXPECT_EQ((std::vector<Event>{{"localhost", NIC_ADDED}}), recorder_.EventsFrom("hook"));
    EXPECT_TRUE(log.Contains("NetworkInterface is already selected"));

    ASSERT_TRUE(bed_->PeerUp());
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    EXPECT_TRUE(Eventually([&] {
        monitor_->Scan();
        // Three events are the fallback's arrival, its departure and the arrival of wlan0; a round
        // run before carrier is up adds none.
        return recorder_.From("hook").size() >= 3;
    }));
    EXPECT_EQ((std::vector<Event>{
                  {"localhost", NIC_ADDED}, {"localhost", NIC_REMOVED}, {"wlan0", NIC_ADDED}}),
              recorder_.EventsFrom("hook"));
    // The fallback has left the table but stays selected, so it would be announced again if wlan0
    // went away.
    EXPECT_EQ((std::vector<std::string>{"localhost", "wlan0"}),
              monitor_->GetSelectedNetworkInterfaces());
}

TEST_F(MonitorNetnsTest, SecondAddressIsNoChange) {
    monitor_->SelectNetworkInterface("wlan0");
    ASSERT_TRUE(bed_->PeerUp());
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    // In the same subnet as the first address, so the interface now lists two.
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.2/24"));
    ASSERT_TRUE(bed_->WlanUp());
    ASSERT_TRUE(Eventually([&] {
        monitor_->Scan();
        return !recorder_.From("hook").empty();
    }));
    // Further rounds see both addresses again. A comparison with only the last one listed would
    // report a change each time.
    monitor_->Scan();
    monitor_->Scan();
    EXPECT_EQ((std::vector<Event>{{"wlan0", NIC_ADDED}}), recorder_.EventsFrom("hook"));
    EXPECT_EQ((std::vector<NetInfo>{{"wlan0", "10.77.0.1", "255.255.255.0"}}), Table(*monitor_));
}

TEST_F(MonitorNetnsTest, StartAndStopAreIdempotent) {
    LogCapture log;
    ASSERT_EQ(0, InitializeNetworkMonitor());
    EXPECT_TRUE(monitor_->IsMonitoring());
    // A second start succeeds and leaves the running monitor as it is, so callers need not track
    // whether it was started.
    ASSERT_EQ(0, InitializeNetworkMonitor());
    EXPECT_TRUE(log.Contains("Already monitoring network"));
    ASSERT_EQ(0, TerminateNetworkMonitor());
    EXPECT_FALSE(monitor_->IsMonitoring());
    ASSERT_EQ(0, TerminateNetworkMonitor());
    EXPECT_TRUE(log.Contains("Already stopped monitoring network"));

    // Destroying a monitoring instance stops its thread first.
    ASSERT_EQ(0, InitializeNetworkMonitor());
    NetworkInterface::DestroyInstance();
    // The old pointer is invalid once the instance is destroyed, so it is fetched again. The new
    // instance does not take over the monitoring state of the old one.
    monitor_ = NetworkInterface::GetInstance();
    EXPECT_FALSE(monitor_->IsMonitoring());
}

TEST_F(MonitorNetnsTest, ScanReadsTheCallingThreadsNamespace) {
    ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
    // wlan0 gets carrier but no address, so the device side has nothing to list besides the
    // fallback.
    ASSERT_TRUE(bed_->WlanUp());
    ASSERT_TRUE(bed_->Peer().Exec("ip -4 addr show dev peer0").output.find("10.77.0.2") !=
                std::string::npos);
    std::vector<NetInfo> seen_in_peer;
    // The same monitor object is used in both places; only the namespace of the calling thread
    // differs, and that decides which interfaces the kernel reports.
    ASSERT_TRUE(bed_->Peer().RunInside([&] {
        EXPECT_TRUE(Eventually([&] {
            seen_in_peer.clear();
            return monitor_->ScanAndGetNetworkInterface(&seen_in_peer) &&
                   seen_in_peer.at(0).name == "peer0";
        }));
    }));
    EXPECT_EQ((std::vector<NetInfo>{{"peer0", "10.77.0.2", "255.255.255.0"}}), seen_in_peer);
    std::vector<NetInfo> seen_here;
    ASSERT_TRUE(monitor_->ScanAndGetNetworkInterface(&seen_here));
    // Back on the test thread the scan sees the device namespace again: no entry of the peer
    // carries over, and wlan0 without an IPv4 address is not listed.
    EXPECT_EQ(std::vector<NetInfo>{kFallback}, seen_here);
}

TEST_F(MonitorNetnsTest, MulticastReceiverCheck) {
    ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
    ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
    ASSERT_TRUE(bed_->WlanUp());
    // The namespace has no default route, so multicast needs an explicit one through wlan0.
    ASSERT_TRUE(bed_->Device().Ip("route add 224.0.0.0/4 dev wlan0").ok());
    EXPECT_TRUE(checkMulticastResourceAvailability("10.77.0.1"));
    // An address that no local interface holds, text that is not an address, and an empty string
    // must all be refused and logged.
    for (const char* bad : {"10.99.0.1", "not-an-address", ""}) {
        SCOPED_TRACE(bad);
        LogCapture log;
        EXPECT_FALSE(checkMulticastResourceAvailability(bad));
        EXPECT_TRUE(log.Contains("checkMulticastResourceAvailability:failed error message"));
    }
}

}  // namespace
}  // namespace network_layer
}  // namespace vrx_upnp
