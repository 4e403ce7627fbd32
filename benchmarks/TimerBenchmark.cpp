#include <benchmark/benchmark.h>

#include <atomic>

#include "utils/Timer.h"

using vrx_upnp::utils::Timer;

namespace {

void Ignore(int, void*) {}

// Start and Cancel take the service lock and walk the live list; `range`
// sets how many other timers are live during the measurement.
void BM_StartCancel(benchmark::State& state) {
    Timer* timer = Timer::GetInstance();
    for (int64_t i = 0; i < state.range(0); ++i) {
        timer->Start(600000, Ignore, nullptr);
    }
    for (auto _ : state) {
        int const id = timer->Start(600000, Ignore, nullptr);
        timer->Cancel(id, nullptr);
    }
    Timer::TerminateManager();
}
BENCHMARK(BM_StartCancel)->Arg(0)->Arg(16)->Arg(256);

std::atomic<int> fired{0};

void Count(int, void*) {
    fired.fetch_add(1, std::memory_order_relaxed);
}

// Round trip through the timer thread: start a zero-delay timer and wait
// for its callback.
void BM_ZeroDelayRoundTrip(benchmark::State& state) {
    Timer* timer = Timer::GetInstance();
    for (auto _ : state) {
        int const before = fired.load(std::memory_order_relaxed);
        timer->Start(0, Count, nullptr);
        while (fired.load(std::memory_order_relaxed) == before) {
        }
    }
    Timer::TerminateManager();
}
BENCHMARK(BM_ZeroDelayRoundTrip);

}  // namespace
