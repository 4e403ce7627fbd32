/*
 * Measures how long generating the current date takes when one string is reused across all
 * iterations.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "utils/HTTPDate.h"

namespace {

void BM_GenerateCurrentDate(benchmark::State& state) {
    std::string date;
    for (auto _ : state) {
        vrx_upnp::utils::Generate_CurrentDate(date);
        benchmark::DoNotOptimize(date.data());
    }
}
BENCHMARK(BM_GenerateCurrentDate);

}  // namespace
