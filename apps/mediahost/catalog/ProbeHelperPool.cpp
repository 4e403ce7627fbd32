#include "apps/mediahost/catalog/ProbeHelperPool.h"

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "apps/mediahost/catalog/ProbeCancel.h"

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

std::unique_ptr<ProbeHelper> ProbeHelperPool::Take(std::chrono::milliseconds& answer_time) {
    std::unique_ptr<ProbeHelper> helper;
    std::string program;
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
    if (helper && helper->Gone()) {
        helper.reset();
    }
    if (!helper && !program.empty()) {
        helper = ProbeHelper::Start(program);
    }
    return helper;
}

void ProbeHelperPool::Give(std::unique_ptr<ProbeHelper> helper, bool sound) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        if (helper && sound && !stopping_) {
            idle_.push_back(Idle{std::move(helper), std::chrono::steady_clock::now()});
            StartJanitorLocked();
        }
    }
    changed_.notify_all();
    helper.reset();  // a failed one is stopped here, out of the lock
}

std::vector<ProbeHelperPool::Status> ProbeHelperPool::CallMany(
    const std::vector<ProbeMessage::Fields>& requests, std::vector<ProbeMessage::Fields>& answers,
    const ProbeCancel* cancel) {
    answers.assign(requests.size(), ProbeMessage::Fields());
    std::vector<Status> status(requests.size(), Status::kFailed);
    Program();                 // found once, before the first helper starts
    std::vector<size_t> todo;  // the requests that format, in order
    std::vector<std::string> messages;
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string m = ProbeMessage::Format(requests[i]);
        if (!m.empty()) {
            todo.push_back(i);
            messages.push_back(std::move(m));
        }
    }
    // After a helper closed its socket the first request it left
    // unanswered goes alone to a fresh one: the helper may have died on a
    // later request with this one's answer still held, or have exited while
    // idle. A helper that hangs has written what it held (ProbeServer), so
    // the first unanswered request is the one it hangs on.
    bool alone = false;
    // Each round answers or fails at least one request, or sends one
    // alone next: bounded.
    for (size_t at = 0; at < todo.size();) {
        if (cancel != nullptr && cancel->Fired()) {
            for (; at < todo.size(); ++at) {
                status[todo[at]] = Status::kCancelled;
            }
            break;
        }
        std::chrono::milliseconds answer_time{};
        std::unique_ptr<ProbeHelper> helper = Take(answer_time);
        if (!helper) {
            Give(nullptr, false);
            break;  // no program, or it cannot be started: the rest fail
        }
        size_t count = alone ? 1 : std::min(kMaxPipeline, todo.size() - at);
        std::vector<std::string> batch(messages.begin() + static_cast<std::ptrdiff_t>(at),
                                       messages.begin() + static_cast<std::ptrdiff_t>(at + count));
        std::vector<std::string> bodies;
        ProbeHelper::Outcome outcome = helper->Exchange(batch, bodies, answer_time, cancel);
        size_t good = 0;
        while (good < bodies.size() &&
               ProbeMessage::ParseBody(bodies[good], answers[todo[at + good]])) {
            status[todo[at + good]] = Status::kAnswered;
            ++good;
        }
        if (good < bodies.size()) {
            outcome = ProbeHelper::Outcome::kFailed;  // a malformed body: the helper is unsound
        }
        Give(std::move(helper), outcome == ProbeHelper::Outcome::kAnswered);
        at += good;
        if (outcome == ProbeHelper::Outcome::kAnswered ||
            outcome == ProbeHelper::Outcome::kCancelled) {
            alone = false;
            continue;  // the next batch; or, cancelled, the rest are marked above
        }
        if (outcome == ProbeHelper::Outcome::kGone && !alone) {
            alone = true;
            continue;
        }
        ++at;  // this one failed; the rest go to a fresh helper
        alone = false;
    }
    return status;
}

bool ProbeHelperPool::Call(const ProbeMessage::Fields& request, ProbeMessage::Fields& answer,
                           const ProbeCancel* cancel) {
    std::vector<ProbeMessage::Fields> answers;
    bool ok = CallMany({request}, answers, cancel)[0] == Status::kAnswered;
    answer = ok ? std::move(answers[0]) : ProbeMessage::Fields();
    return ok;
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
