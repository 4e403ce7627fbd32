// Datagrams per second through a UDPServer and the UDP dispatch, and the
// latency from a datagram's send to its listener call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/UDPServer.h"
#include "tests/network_layer/NetTestUtil.h"

namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;

// Sends this search datagram over loopback to a UDP server in the same process and measures how it
// reaches a listener. The receiver's service thread and the callback handler carry each datagram
// to CountingListener, which raises a counter and wakes the waiting benchmark. Both benchmarks
// share one Receiver whose count is never reset, so each works from the count it finds at its
// start.
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: ssdp:all\r\n\r\n";

class CountingListener : public nl::UDPRequestListener {
  public:
    void OnUDPRequestReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo>) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        cv.notify_all();
    }
    // Waits until `target` requests arrived or a second passed without one.
    long WaitFor(long target) {
        // Waits in rounds of up to a second and goes on while the count still grows. With a target
        // of 256 and 200 arrivals, the first round ends at 200, the second sees no change, and 200
        // is returned.
        std::unique_lock<std::mutex> lock(mutex);
        while (count < target) {
            long before = count;
            cv.wait_for(lock, std::chrono::seconds(1), [&] { return count >= target; });
            if (count == before)
                break;  // lost datagrams: give up on them
        }
        return count;
    }
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
};

struct Receiver {
    Receiver() : work(service.get_executor()), listener(boost::make_shared<CountingListener>()) {
        nl::CallBackHandler::GetInstance()->StartCallbackThreads();
        int id = 0;
        nl::CallBackHandler::GetInstance()->RegisterUDPPattern(
            {"M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN"}, listener, id);
        // The work guard made in the initializer list keeps run() going although no server exists
        // yet.
        thread = std::thread([this] { service.run(); });
        server = boost::make_shared<nl::UDPServer>("127.0.0.1", "lo", 0, service);
        server->Start(port);
        sender = UdpBind("127.0.0.1", 0);
    }
    // The service thread is joined before the callback handler is stopped and destroyed, so it
    // cannot hand a datagram to a handler that is gone.
    ~Receiver() {
        server->Stop();
        work.reset();
        service.stop();
        thread.join();
        nl::CallBackHandler::GetInstance()->StopCallbackThreads();
        nl::CallBackHandler::DestroyInstance();
    }
    // Comes before work, which is built from its executor, and so outlives it on destruction.
    boost::asio::io_context service;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::shared_ptr<CountingListener> listener;
    std::thread thread;
    boost::shared_ptr<nl::UDPServer> server;
    Fd sender;
    int port = 0;
};

Receiver& Shared() {
    static Receiver receiver;
    return receiver;
}

void BM_UdpDispatchLatency(benchmark::State& state) {
    Receiver& r = Shared();
    // A target of 0 is already met, so this returns the current count at once.
    long expected = r.listener->WaitFor(0);
    for (auto _ : state) {
        UdpSend(r.sender.get(), "127.0.0.1", r.port, kSearch);
        ++expected;
        // One datagram is in flight at a time, so the time per iteration is that of a single
        // delivery.
        if (r.listener->WaitFor(expected) < expected) {
            state.SkipWithError("datagram lost");
            break;
        }
    }
}
BENCHMARK(BM_UdpDispatchLatency)->UseRealTime();

void BM_UdpDispatchThroughput(benchmark::State& state) {
    Receiver& r = Shared();
    const long batch = state.range(0);
    long delivered = 0;
    for (auto _ : state) {
        long before = r.listener->WaitFor(0);
        for (long i = 0; i < batch; ++i) {
            UdpSend(r.sender.get(), "127.0.0.1", r.port, kSearch);
        }
        // Counts only what arrived, so lost datagrams lower the rate twice: they are not items,
        // and the wait for them is part of the measured time.
        delivered += r.listener->WaitFor(before + batch) - before;
    }
    state.SetItemsProcessed(delivered);
}
BENCHMARK(BM_UdpDispatchThroughput)->Arg(256)->UseRealTime();

}  // namespace
