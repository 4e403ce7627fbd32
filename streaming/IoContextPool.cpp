#include "streaming/IoContextPool.h"

#include <sched.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <thread>

#include "streaming/SigpipeBlock.h"
#include "utils/Log.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

namespace {

thread_local bool t_streaming_worker = false;
// This thread's context's callback clock (null off the pool) and how deep
// in callbacks the thread is.
thread_local std::atomic<std::int64_t>* t_callback_since = nullptr;
thread_local int t_callback_depth = 0;

// One thread runs each context: the hint lets Asio keep the handlers that
// a handler posts on that thread's own queue.
constexpr int kThreadsPerContext = 1;

// A standby context only beside the listening one and at least one worker.
constexpr std::size_t kContextsForStandby = 3;

std::unique_ptr<boost::asio::io_context> MakeContext() {
    std::unique_ptr<boost::asio::io_context> io(new boost::asio::io_context(kThreadsPerContext));
    // A timer brings up the context's reactor (its epoll, event and timer
    // descriptors) now, not with the first connection that lands on it:
    // what the layer holds open does not grow while it serves.
    boost::asio::steady_timer warm(*io);
    return io;
}

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPUs this process may run on; the machine's count without a mask.
std::size_t UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

}  // namespace

IoContextPool::IoContextPool() {
    contexts_.push_back(MakeContext());
    callback_since_.emplace_back(0);
}

IoContextPool::~IoContextPool() {
    Stop();
    // Front to back: the listening context's pending accepts release the
    // sessions (and their sockets on the other contexts) first.
    for (auto& context : contexts_) {
        context.reset();
    }
}

bool IoContextPool::OnWorkerThread() {
    return t_streaming_worker;
}

void IoContextPool::EnterCallback() {
    if (t_callback_since != nullptr && t_callback_depth++ == 0) {
        t_callback_since->store(SteadyNow(), std::memory_order_relaxed);
    }
}

void IoContextPool::LeaveCallback() {
    if (t_callback_since != nullptr && --t_callback_depth == 0) {
        t_callback_since->store(0, std::memory_order_relaxed);
    }
}

bool IoContextPool::Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool IoContextPool::Start(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        return true;
    }
    while (contexts_.size() < count) {
        contexts_.push_back(MakeContext());
        callback_since_.emplace_back(0);
    }
    const std::size_t first = contexts_.size() >= kContextsForStandby ? 2 : 1;
    const std::size_t workers = contexts_.size() > first ? contexts_.size() - first : 1;
    serving_ = std::max<std::size_t>(1, std::min(workers, UsableCpus()));
    try {
        for (std::size_t i = 0; i < contexts_.size(); ++i) {
            boost::asio::io_context* io = contexts_[i].get();
            std::atomic<std::int64_t>* since = &callback_since_[i];
            io->restart();
            work_.emplace_back(io->get_executor());
            threads_.push_back(utils::StartThread(utils::kCallbackThreadStack, [io, since] {
                t_streaming_worker = true;
                t_callback_since = since;
                SigpipeBlock::BlockForThisThread();
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (const std::exception& e) {
                        // An application callback threw; the thread serves on.
                        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
                    }
                }
            }));
        }
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        work_.clear();
        for (auto& context : contexts_) {
            context->stop();
        }
        for (boost::thread& t : threads_) {
            t.join();
        }
        threads_.clear();
        return false;
    }
    running_ = true;
    return true;
}

bool IoContextPool::Stop() {
    std::vector<boost::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            return true;
        }
        if (OnWorkerThread()) {
            return false;
        }
        work_.clear();
        for (auto& context : contexts_) {
            context->stop();
        }
        threads.swap(threads_);
        running_ = false;
    }
    // Joined outside the lock: a callback still running may call Next.
    for (boost::thread& t : threads) {
        t.join();
    }
    return true;
}

bool IoContextPool::HeldLocked(std::size_t index, std::int64_t now) const {
    const std::int64_t since = callback_since_[index].load(std::memory_order_relaxed);
    return since != 0 && now - since >= std::chrono::nanoseconds(kHeldCallback).count();
}

boost::asio::io_context& IoContextPool::Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never the listening context while there are others: it takes a
    // connection only while it serves none (ListeningLoad), since no
    // connection is accepted while its thread is held in a callback.
    // Nor the standby context, which must stay free to accept.
    const std::size_t count = contexts_.size();
    if (count == 1) {
        return *contexts_[0];
    }
    const std::size_t first = count >= kContextsForStandby ? 2 : 1;
    const std::size_t serving = std::min(serving_, count - first);
    const std::size_t spares = count - first - serving;
    const std::int64_t now = SteadyNow();
    // The serving contexts in turn, then the spares in turn; when every
    // one is held, the serving ones in turn all the same.
    for (std::size_t step = 0; step < serving; ++step) {
        const std::size_t slot = (next_ + 1 + step) % serving;
        if (!HeldLocked(first + slot, now)) {
            next_ = slot;
            return *contexts_[first + slot];
        }
    }
    for (std::size_t step = 0; step < spares; ++step) {
        const std::size_t slot = (next_spare_ + 1 + step) % spares;
        if (!HeldLocked(first + serving + slot, now)) {
            next_spare_ = slot;
            return *contexts_[first + serving + slot];
        }
    }
    next_ = (next_ + 1) % serving;
    return *contexts_[first + next_];
}

std::size_t IoContextPool::Serving() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serving_;
}

boost::asio::io_context* IoContextPool::Standby() {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.size() >= kContextsForStandby ? contexts_[1].get() : nullptr;
}

boost::asio::io_context& IoContextPool::Clients() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not the listening context: a client's callback holds up no accept.
    return *contexts_.back();
}

boost::asio::io_context& IoContextPool::Listening() {
    std::lock_guard<std::mutex> lock(mutex_);
    return *contexts_.front();
}

}  // namespace streaming
}  // namespace vrx_upnp
