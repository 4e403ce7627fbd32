#include "streaming/IoContextPool.h"

#include <boost/asio/steady_timer.hpp>
#include <exception>

#include "streaming/SigpipeBlock.h"
#include "utils/Log.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

namespace {

thread_local bool t_streaming_worker = false;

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

}  // namespace

IoContextPool::IoContextPool() {
    contexts_.push_back(MakeContext());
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
    }
    try {
        for (auto& context : contexts_) {
            boost::asio::io_context* io = context.get();
            io->restart();
            work_.emplace_back(io->get_executor());
            threads_.push_back(utils::StartThread(utils::kCallbackThreadStack, [io] {
                t_streaming_worker = true;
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
    next_ = next_ < first || next_ + 1 >= count ? first : next_ + 1;
    return *contexts_[next_];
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
