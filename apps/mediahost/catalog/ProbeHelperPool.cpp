#include "apps/mediahost/catalog/ProbeHelperPool.h"

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <utility>

namespace mediahost {

ProbeHelperPool::~ProbeHelperPool() {
    std::vector<Idle> idle;
    std::thread janitor;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        idle.swap(idle_);
        janitor.swap(janitor_);
    }
    changed_.notify_all();
    if (janitor.joinable()) {
        janitor.join();
    }
}

ProbeHelperPool& ProbeHelperPool::Shared() {
    static ProbeHelperPool* pool = new ProbeHelperPool();
    return *pool;
}

std::string ProbeHelperPool::FindProgram() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + kProgramName, dir + VRX_MEDIAPROBE_FROM_BIN "/" + kProgramName}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

void ProbeHelperPool::SetProgram(const std::string& program, std::chrono::milliseconds answer_time,
                                 std::chrono::milliseconds idle_time) {
    std::vector<Idle> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        program_known_ = true;
        program_ = program;
        answer_time_ = answer_time;
        idle_time_ = idle_time;
        idle.swap(idle_);
    }
    changed_.notify_all();
}

std::string ProbeHelperPool::Program() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!program_known_) {
        program_ = FindProgram();
        program_known_ = true;
    }
    return program_;
}

size_t ProbeHelperPool::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ + idle_.size();
}

bool ProbeHelperPool::Call(const ProbeMessage::Fields& request, ProbeMessage::Fields& answer) {
    answer.clear();
    Program();  // found once, before the first helper starts
    std::string message = ProbeMessage::Format(request);
    if (message.empty()) {
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<ProbeHelper> helper;
        std::string program;
        std::chrono::milliseconds answer_time;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Bounded: each busy helper answers or is killed within answer_time_.
            changed_.wait(lock, [this] { return busy_ < kMaxHelpers; });
            program = program_;
            answer_time = answer_time_;
            if (!idle_.empty()) {
                helper = std::move(idle_.back().helper);
                idle_.pop_back();
            }
            ++busy_;
        }
        bool reused = helper != nullptr;
        if (helper && helper->Gone()) {
            helper.reset();
        }
        if (!helper && !program.empty()) {
            helper = ProbeHelper::Start(program);
        }
        std::string body;
        ProbeHelper::Outcome outcome = ProbeHelper::Outcome::kFailed;
        if (helper) {
            outcome = helper->Exchange(message, body, answer_time);
        }
        bool ok =
            outcome == ProbeHelper::Outcome::kAnswered && ProbeMessage::ParseBody(body, answer);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            if (ok && !stopping_) {
                idle_.push_back(Idle{std::move(helper), std::chrono::steady_clock::now()});
                StartJanitorLocked();
            }
        }
        changed_.notify_all();
        helper.reset();  // a failed one is stopped here, out of the lock
        if (ok || outcome != ProbeHelper::Outcome::kGone || !reused) {
            return ok;
        }
    }
    return false;
}

void ProbeHelperPool::StartJanitorLocked() {
    if (janitor_running_) {
        return;
    }
    // An ended janitor clears janitor_running_ under the lock and touches
    // nothing of the pool after (at most it is trimming the heap): the join
    // cannot wait for this lock.
    if (janitor_.joinable()) {
        janitor_.join();
    }
    janitor_running_ = true;
    janitor_ = std::thread(&ProbeHelperPool::Janitor, this);
}

void ProbeHelperPool::Janitor() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && (!idle_.empty() || busy_ > 0)) {
        auto now = std::chrono::steady_clock::now();
        std::vector<Idle> done;
        while (!idle_.empty() && now - idle_.front().since >= idle_time_) {
            done.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        if (!done.empty()) {
            lock.unlock();
            done.clear();  // each waits for its helper's exit
            lock.lock();
        } else if (idle_.empty()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, idle_.front().since + idle_time_);
        }
    }
    janitor_running_ = false;
    lock.unlock();
#ifdef __GLIBC__
    // The run is over: what it freed goes back to the system rather than
    // staying resident in the gaps of the heap.
    ::malloc_trim(0);
#endif
}

}  // namespace mediahost
