// Serving speed of the media service over loopback: a whole 1 GiB file, 1 MB
// ranges in its middle, and a 100 KiB file request after request.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dms_streaming/DmsStreamingApi.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "utils/Log.h"
#include "utils/PlatformLog.h"

namespace dms = mediasharedevice::dms_streaming;

namespace {

// Sets up the media service once on loopback, with two files in a temporary directory, and times
// how fast plain socket clients get them back. Each benchmark calls TheService() before its timed
// loop. That call fills g_dir and g_port, which Answer and Fetch then read. Every Fetch opens a
// new connection and returns the body length, so a wrong count stops the run with an error and is
// not reported as a speed.
constexpr long long kBigFile = 1LL << 30;
constexpr long long kRange = 1000000;
constexpr size_t kSmallFile = 100 * 1024;

std::string g_dir;
int g_port = 0;

// Turns a request path into a file by appending it to g_dir, so the path must bring its own slash,
// as "/big.mp4" does. The item and its strings come from calloc and strdup and are handed over to
// the caller; calloc leaves the fields not set here at zero.
dms::dmsitem* Answer(char const* path) {
    auto* item = static_cast<dms::dmsitem*>(std::calloc(1, sizeof(dms::dmsitem)));
    item->file_path = strdup((g_dir + path).c_str());
    item->mime_type = strdup("video/mp4");
    item->subtitle_path = strdup("");
    item->protocol_info = strdup("http-get:*:video/mp4:*");
    return item;
}
dms::DmsHttpRequestCallbacks g_table = {&Answer, nullptr, nullptr, nullptr};

void Quiet(int, const char*, const char*) {}

// One request; reads to the end and returns the bytes after the head.
long long Fetch(const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Per thread, because the small-file benchmark runs Fetch on eight threads at once, and
    // static, because 1 MiB is a lot for a stack.
    static thread_local char buf[1 << 20];
    long long total = 0;
    // Stays -1 until the blank line that ends the head has been seen, so a reply without a full
    // head returns -1.
    long long head = -1;
    std::string start;
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The end of the body is taken from the connection closing, not from Content-Length, so
        // the server has to close after its response or this loop keeps waiting.
        if (n <= 0) {
            break;
        }
        if (head < 0) {
            // The head may arrive split over several reads, so the bytes are gathered until the
            // blank line is found. Later reads are only counted.
            start.append(buf, static_cast<size_t>(n));
            std::string::size_type end = start.find("\r\n\r\n");
            if (end != std::string::npos) {
                head = static_cast<long long>(end) + 4;
            }
        }
        total += n;
    }
    ::close(fd);
    // The total includes the head: a 200-byte head and the small file give 102600 - 200 = 102400.
    return head < 0 ? -1 : total - head;
}

std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class Service {
  public:
    Service() {
        vrx_utils::platform::SetLogSink(&Quiet);
        char tmpl[] = "/tmp/vrx_media_bench_XXXXXX";
        g_dir = ::mkdtemp(tmpl);
        int ignored = ::truncate((g_dir + "/big.mp4").c_str(), 0);
        std::ofstream(g_dir + "/big.mp4").close();
        // Growing an empty file this way gives 1 GiB that reads as zeros without writing the data
        // out.
        ignored = ::truncate((g_dir + "/big.mp4").c_str(), kBigFile);
        std::ofstream(g_dir + "/small.mp4") << std::string(kSmallFile, 's');
        (void)ignored;
        vrx_upnp::network_layer::NotifyNICAdded("lo", "127.0.0.1", "255.0.0.0");
        vrx_upnp::streaming::InitializeStreamingManager();
        dms::StartStreamingServer();
        dms::SetRequestReceivedListener(&g_table);
        dms::GetStreamingPort("127.0.0.1", &g_port);
    }
    // The server goes down before the directory is removed, so no request is being served from
    // files that are disappearing.
    ~Service() {
        dms::StopStreamingServer();
        vrx_upnp::streaming::TerminateStreamingManager();
        vrx_upnp::network_layer::NetworkInterface::DestroyInstance();
        int ignored = std::system(("rm -rf '" + g_dir + "'").c_str());
        (void)ignored;
    }
};

Service& TheService() {
    // A function-local static is built once even when several benchmark threads arrive together;
    // the others wait until the constructor is done. It is destroyed at program exit.
    static Service service;
    return service;
}

void BM_WholeFileGet(benchmark::State& state) {
    TheService();
    for (auto _ : state) {
        if (Fetch(Get("/big.mp4")) != kBigFile) {
            state.SkipWithError("short body");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}
// The client mostly waits for the server's threads, so wall time is the measure, not this thread's
// CPU time.
BENCHMARK(BM_WholeFileGet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RangeGetInTheMiddle(benchmark::State& state) {
    TheService();
    long long first = kBigFile / 2;
    // Both ends of a byte range are inclusive, hence the - 1: 536870912-537870911 is exactly
    // 1000000 bytes.
    std::string range =
        "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + kRange - 1) + "\r\n";
    for (auto _ : state) {
        // An exact match also catches a server that ignores the range and sends the whole file.
        if (Fetch(Get("/big.mp4", range)) != kRange) {
            state.SkipWithError("short body");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}
BENCHMARK(BM_RangeGetInTheMiddle)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SmallFileRequests(benchmark::State& state) {
    TheService();
    for (auto _ : state) {
        if (Fetch(Get("/small.mp4")) != static_cast<long long>(kSmallFile)) {
            state.SkipWithError("short body");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallFileRequests)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

}  // namespace
