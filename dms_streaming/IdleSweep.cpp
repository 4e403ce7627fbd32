#include "dms_streaming/IdleSweep.h"

#include <system_error>
#include <vector>

#include "utils/ThreadStack.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

IdleSweep::Clock::time_point At(IdleSweep::Clock::rep ticks) {
    return IdleSweep::Clock::time_point(IdleSweep::Clock::duration(ticks));
}

}  // namespace

IdleSweep& IdleSweep::Instance() {
    return *vrx_upnp::utils::Singleton<IdleSweep>::Get();
}

bool IdleSweep::Watch(const Handle& entry, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry->watched.load()) {
        entries_.erase(entry->where);
    }
    entry->deadline.store(deadline.time_since_epoch().count());
    if (!running_) {
        if (thread_.joinable()) {
            thread_.detach();  // an ended one whose Stop could not join it
        }
        const unsigned generation = generation_;
        try {
            thread_ = vrx_upnp::utils::StartThread(vrx_upnp::utils::kLibraryThreadStack,
                                                   [this, generation] { Run(generation); });
        } catch (const std::system_error&) {
            entry->watched.store(false);
            return false;
        }
        running_ = true;
        wake_ = Clock::time_point::max();
    }
    entry->where = entries_.insert(entries_.end(), entry);
    entry->watched.store(true);
    if (deadline < wake_) {
        wake_ = deadline;
        changed_.notify_all();
    }
    return true;
}

bool IdleSweep::Move(const Handle& entry, Clock::time_point deadline) {
    const Clock::rep ticks = deadline.time_since_epoch().count();
    if (ticks >= entry->deadline.load(std::memory_order_relaxed)) {
        // Later: the watcher finds it when the old deadline passes.
        entry->deadline.store(ticks, std::memory_order_relaxed);
        return entry->watched.load();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!entry->watched.load()) {
        return false;
    }
    entry->deadline.store(ticks);
    if (deadline < wake_) {
        wake_ = deadline;
        changed_.notify_all();
    }
    return true;
}

void IdleSweep::Cancel(const Handle& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry->watched.load()) {
        entries_.erase(entry->where);
        entry->watched.store(false);
    }
}

void IdleSweep::Stop() {
    boost::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        ++generation_;
        ending = std::move(thread_);
        changed_.notify_all();
    }
    if (ending.get_id() == boost::this_thread::get_id()) {
        thread_ = std::move(ending);  // detached by the next Watch
        return;
    }
    ending.join();
}

void IdleSweep::Run(unsigned generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (generation == generation_) {
        const Clock::time_point now = Clock::now();
        std::vector<Handle> due;
        Clock::time_point next = Clock::time_point::max();
        for (auto it = entries_.begin(); it != entries_.end();) {
            const Clock::time_point deadline = At((*it)->deadline.load(std::memory_order_relaxed));
            if (deadline <= now) {
                (*it)->watched.store(false);
                due.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                next = std::min(next, deadline);
                ++it;
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (const Handle& entry : due) {
                if (entry->expire) {
                    entry->expire();
                }
            }
            due.clear();
            lock.lock();
            continue;
        }
        if (next == Clock::time_point::max() && wake_ > now) {
            // Nothing is watched, yet a deadline was still ahead (a short
            // exchange ended before this thread looked): wait for it as if
            // it stood. The next Watch, whose deadline is mostly later,
            // then finds this thread armed and need not wake it, where
            // otherwise every exchange in a row would wake it once.
            next = wake_;
        }
        wake_ = next;
        if (next == Clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, next);
        }
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
