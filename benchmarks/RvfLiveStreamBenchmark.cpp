// Live-recording stream through the real server on loopback:
// - LiveThroughput: the recorder writes as fast as the markers allow; the
//   stream is held to one block per 67.133 ms, a ceiling of about 559 KB/s
//   with full 37492-byte blocks. Counters: blocks/s, bytes/s, share of the
//   ceiling (slightly above 1: the pause is rounded down to whole
//   milliseconds).
// - UnderflowIdleCpu: the session waits for a block that never comes (the
//   20 ms lookup loop); counter: CPU time of the whole process per second of
//   waiting, in percent.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "dms_streaming/DmsStreamingApi.h"
#include "dms_streaming/RvfRingLayout.h"
#include "dms_streaming/RvfSettings.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "utils/Log.h"
#include "utils/PlatformLog.h"

namespace {

namespace dms = mediasharedevice::dms_streaming;
using vrx_rvfrecorder::RvfRingWriter;
using Clock = std::chrono::steady_clock;

dms::dmsitem* NoContent(char const*) {
    return nullptr;
}
void Ignore2(char const*, char const*) {}
void Ignore4(char const*, char const*, long long, long long) {}
dms::DmsHttpRequestCallbacks g_table = {&NoContent, &Ignore2, &Ignore2, &Ignore4};
void Quiet(int, const char*, const char*) {}

// The service on loopback streaming a fresh ring; a client reading it.
class LiveBench {
  public:
    LiveBench() : ring_("/tmp/vrx_rvf_bench_" + std::to_string(::getpid())), writer_(ring_) {
        vrx_utils::platform::SetLogSink(&Quiet);
        writer_.Create();
        dms::SetRvfFilePath(ring_.c_str());
        vrx_upnp::network_layer::NotifyNICAdded("lo", "127.0.0.1", "255.0.0.0");
        vrx_upnp::streaming::InitializeStreamingManager();
        dms::StartStreamingServer();
        dms::GetStreamingPort("127.0.0.1", &port_);
        dms::SetRequestReceivedListener(&g_table);
    }
    ~LiveBench() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        dms::StopStreamingServer();
        vrx_upnp::streaming::TerminateStreamingManager();
        vrx_upnp::network_layer::NetworkInterface::DestroyInstance();
        std::remove(ring_.c_str());
    }

    RvfRingWriter& writer() { return writer_; }

    // Connects and reads the head; false on failure.
    bool Open() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return false;
        }
        const std::string get = "GET /livestream.avi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) {
            return false;
        }
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if (::recv(fd_, &c, 1, 0) != 1) {
                return false;
            }
            head += c;
        }
        return head.compare(0, 12, "HTTP/1.1 206") == 0;
    }

    // Reads `bytes` of body within 60 s; the count read.
    long long Read(long long bytes) {
        long long got = 0;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        static char buf[1 << 16];
        while (got < bytes && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                continue;
            }
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            got += n;
        }
        return got;
    }

  private:
    std::string ring_;
    RvfRingWriter writer_;
    int port_ = 0;
    int fd_ = -1;
};

void LiveThroughput(benchmark::State& state) {
    constexpr int kBlocksPerRun = 30;
    const std::uint32_t length = static_cast<std::uint32_t>(dms::kRvfMaxDataLength);
    LiveBench bench;
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        auto data = RvfRingWriter::PatternPayload(0, length);
        while (!stop.load()) {
            bench.writer().WriteBlock(data.data(), length, 200, &stop);
        }
    });
    if (!bench.Open()) {
        state.SkipWithError("live stream did not start");
    }
    long long blocks = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        long long got = bench.Read(static_cast<long long>(kBlocksPerRun) * length);
        blocks += got / length;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    recorder.join();
    state.SetBytesProcessed(blocks * length);
    state.counters["blocks_per_s"] =
        benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
    // Pacing ceiling: one block per 67.133 ms.
    state.counters["of_ceiling"] = seconds > 0 ? blocks / seconds * 0.067133 : 0.0;
}
BENCHMARK(LiveThroughput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void UnderflowIdleCpu(benchmark::State& state) {
    LiveBench bench;
    auto data = RvfRingWriter::PatternPayload(0, 100);
    for (int i = 0; i < 3; ++i) {
        bench.writer().WriteBlock(data.data(), 100, 1000);
    }
    if (!bench.Open() || bench.Read(300) != 300) {
        state.SkipWithError("live stream did not start");
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        // Block 3 never comes: the session looks for it every 20 ms.
        auto start = Clock::now();
        double cpu_start = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += CpuSeconds() - cpu_start;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(UnderflowIdleCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
