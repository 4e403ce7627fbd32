#ifndef VRX_STREAMING_IOCONTEXTPOOL_H
#define VRX_STREAMING_IOCONTEXTPOOL_H

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// The streaming layer's worker threads: one I/O context per thread, so that
// every completion of a socket runs on the thread that owns it and no
// completion is handed to another worker (each such hand-off is a futex
// wake and a context switch).
//
// Contexts are created by Start (one per thread) and live as long as the
// pool: objects made on them may outlive a Stop. Next deals them out in
// turn. Context 0 is also the listening context (acceptors): Next deals it
// only when it is the only one (the acceptors give it a connection of
// their own while it serves none), and it is destroyed first, since its
// pending handlers may hold sessions that live on other contexts. With
// three contexts or more, context 1 is the standby context: it serves no
// connection and accepts only while the listening context's thread serves
// one (whose callbacks may take long).
//
// Next deals connections to as many worker contexts as the process may
// use CPUs (its affinity mask, not the machine's count): with more busy
// threads than CPUs, each woken thread waits its turn in the run queue
// behind the others, and that wait is what a client sees. The other
// workers are spares: a serving context whose thread has been inside an
// application callback (CallbackMark) for kHeldCallback is passed over,
// and a spare takes its turn. Safe to use from any thread.
constexpr std::chrono::milliseconds kHeldCallback{10};

class VRX_API IoContextPool {
  public:
    IoContextPool();
    ~IoContextPool();
    IoContextPool(const IoContextPool&) = delete;
    IoContextPool& operator=(const IoContextPool&) = delete;

    // Runs `count` threads (at least one, and one per context that exists
    // already), unless running. False when a thread cannot start (none is
    // left running then).
    bool Start(std::size_t count);
    // Stops the contexts and joins the threads; pending handlers stay
    // queued for the next Start. False on a worker thread (nothing is done).
    bool Stop();
    bool Running();

    // The context of the next connection: the serving contexts in turn,
    // those held in a callback passed over.
    boost::asio::io_context& Next();
    // Worker contexts that Next deals to while none is held: the CPUs the
    // process may run on (at least one, at most the workers there are).
    std::size_t Serving();
    // The context of the acceptors.
    boost::asio::io_context& Listening();
    // The standby context of the acceptors, or null when there are fewer
    // than three contexts.
    boost::asio::io_context* Standby();
    // Connections served on the listening context and not yet closing: a
    // connection accepted while there is none is served by the accepting
    // thread itself (no hand-off to another thread on its way).
    std::atomic<int>& ListeningLoad() { return listening_load_; }
    // The context every client session lives on: what the application
    // starts after stopping a client runs behind that client's last
    // callback, on the same thread.
    boost::asio::io_context& Clients();

    // True on one of the pool's threads.
    static bool OnWorkerThread();
    // Bracket an application callback on a pool thread (CallbackMark);
    // nested brackets count as the outermost one. Nothing elsewhere.
    static void EnterCallback();
    static void LeaveCallback();

  private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::mutex mutex_;  // guards everything below
    bool HeldLocked(std::size_t index, std::int64_t now) const;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    // Per context: since when (steady clock, ns) its thread is in a
    // callback, 0 outside; written by that thread only. A deque, so that
    // the threads' pointers stay valid as contexts are added.
    std::deque<std::atomic<std::int64_t>> callback_since_;
    std::vector<WorkGuard> work_;
    std::vector<boost::thread> threads_;
    std::size_t next_ = 0;        // the serving context dealt last
    std::size_t next_spare_ = 0;  // the spare dealt last
    std::size_t serving_ = 1;
    bool running_ = false;
    std::atomic<int> listening_load_{0};
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
