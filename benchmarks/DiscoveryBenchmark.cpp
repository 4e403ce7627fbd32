// M-SEARCH to first answer (median, p99) and answers per second under a
// bounded search flood, for our discovery and for MiniDLNA (Debian's
// minidlnad) side by side in one run. Each runs in a network namespace
// pair of its own (device "wlan0", peer "peer0"); the searches come from
// the peer. Needs root; prints the ratios (ours / MiniDLNA) at the end.
//
//   build-bench/benchmarks/DiscoveryBenchmark --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cd_discovery/CDDiscoveryApi.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "tests/cd_discovery/DescriptionFixture.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/NetNamespace.h"
#include "utils/Timer.h"

namespace {

using namespace vrx_test;
namespace cdd = vrx_upnp::cd_discovery;
namespace nl = vrx_upnp::network_layer;
using Clock = std::chrono::steady_clock;

constexpr char kGroup[] = "239.255.255.250";
constexpr int kLatencySamples = 300;
constexpr int kFloodSearches = 2000;
constexpr Millis kAnswerTimeout(2000);
// Searches for the root device. MX 0 asks for an answer at once (we answer
// it so); MX 1 is the smallest value UPnP Device Architecture 1.1 allows for
// multicast searches, over which answers may be spread.
std::string SearchText(int mx) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
           std::to_string(mx) + "\r\nST: upnp:rootdevice\r\n\r\n";
}
// Latency samples per MX value: MX 1 answers may wait up to a second.
int SamplesFor(int mx) {
    return mx == 0 ? kLatencySamples : kLatencySamples / 10;
}

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    double answersPerSecond = 0;
};
std::map<std::string, Figures> g_figures;

// One device namespace with wlan0 10.<n>.0.1/24 and its peer 10.<n>.0.2.
struct Bed {
    explicit Bed(int net)
        : device("10." + std::to_string(net) + ".0.1"), peer("10." + std::to_string(net) + ".0.2") {
        ok = bed.PeerUp(peer + "/24") && bed.WlanAddAddress(device + "/24") && bed.WlanUp() &&
             bed.Device().LinkUp("lo") && PollUntil([&] {
                 return bed.Device().Exec("ip -o link show wlan0 | grep -q LOWER_UP").ok();
             });
    }
    Fd Searcher() {
        int fd = -1;
        bed.Peer().RunInside([&] { fd = ::socket(AF_INET, SOCK_DGRAM, 0); });
        Fd s(fd);
        sockaddr_in a = MakeAddress(peer, 0);
        ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
        in_addr local;
        ::inet_pton(AF_INET, peer.c_str(), &local);
        ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
        // Room for every answer of the flood (root may exceed rmem_max).
        int big = 16 << 20;
        ::setsockopt(s.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
        return s;
    }
    WlanTestbed bed;
    std::string device;
    std::string peer;
    bool ok = false;
};

// Our discovery with one started device, inside its own namespace.
struct Ours {
    Ours() : bed(91) {
        if (!bed.ok) {
            return;
        }
        inside.reset(new ScopedNetnsEntry(bed.bed.Device()));
        nl::InitializeNetworkLayer();
        nl::ConfigureNetworkInterface("wlan0", true);
        nl::InitializeNetworkMonitor();
        nl::StartNetworkLayer();
        nl::ConfigureTCPServer(4004, true);
        nl::ConfigureUPnPMulticastServer(1900, true);
        cdd::Initialize();
        WriteFile(folder.Path() + "/DeviceDescription.xml",
                  DeviceDescriptionXml("", "Bench Shelf"));
        cdd::RegisteredDeviceInfo device;
        ok = cdd::RegisterDevice(folder.Path(), "desc/dev.xml", device) == 0 &&
             cdd::StartDevice(device.udn) == 0;
    }
    ~Ours() {
        if (inside) {
            nl::StopNetworkLayer();
            cdd::Terminate();
            nl::TerminateNetworkMonitor();
            nl::TerminateNetworkLayer();
            vrx_upnp::utils::Timer::TerminateManager();
        }
    }
    Bed bed;
    std::unique_ptr<ScopedNetnsEntry> inside;
    TempFolder folder;
    bool ok = false;
};

// minidlnad with its own configuration, database and log in a temporary
// folder, inside its own namespace; stopped by its pid.
struct MiniDlna {
    MiniDlna() : bed(92) {
        if (!bed.ok) {
            return;
        }
        const std::string dir = folder.Path();
        RunCommand("mkdir -p " + dir + "/media " + dir + "/db " + dir + "/log");
        WriteFile(dir + "/minidlna.conf", "network_interface=wlan0\nport=8200\nmedia_dir=" + dir +
                                              "/media\ndb_dir=" + dir + "/db\nlog_dir=" + dir +
                                              "/log\nfriendly_name=Bench Shelf\ninotify=no\n"
                                              "notify_interval=900\n");
        pidFile = dir + "/minidlna.pid";
        ok = bed.bed.Device().Exec("minidlnad -f " + dir + "/minidlna.conf -P " + pidFile).ok() &&
             PollUntil([&] { return Pid() > 0; }) &&
             PollUntil([&] { return bed.bed.Device().Exec("ss -lun | grep -q ':1900 '").ok(); });
    }
    ~MiniDlna() {
        const int pid = Pid();
        if (pid <= 0) {
            return;
        }
        // SIGTERM first (it exits within a few seconds), SIGKILL when it
        // does not.
        for (int signal : {SIGTERM, SIGKILL}) {
            if (::kill(pid, signal) != 0 ||
                PollUntil([&] { return ::kill(pid, 0) != 0; }, Millis(8000))) {
                return;
            }
        }
    }
    // The pid from the pid file, if that process is our minidlnad.
    int Pid() {
        std::ifstream in(pidFile);
        int pid = 0;
        in >> pid;
        if (pid <= 0) {
            return 0;
        }
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
        return text.find(folder.Path()) != std::string::npos ? pid : 0;
    }
    Bed bed;
    TempFolder folder;
    std::string pidFile;
    bool ok = false;
};

void Drain(int fd) {
    Datagram d;
    while (UdpReceive(fd, &d, Millis(0))) {
    }
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void Measure(benchmark::State& state, Bed& bed, const std::string& name) {
    const int mx = static_cast<int>(state.range(0));
    const std::string search = SearchText(mx);
    Fd s = bed.Searcher();
    Drain(s.get());
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < SamplesFor(mx); ++i) {
            const auto start = Clock::now();
            UdpSend(s.get(), kGroup, 1900, search);
            Datagram d;
            if (!UdpReceive(s.get(), &d, kAnswerTimeout)) {
                ++lost;
                continue;
            }
            latencies.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            Drain(s.get());
        }
        // Bounded flood: a fixed count of searches sent as fast as the
        // socket takes them, answers counted by a reader until they stop.
        std::atomic<long> answers{0};
        Clock::time_point last;
        const auto start = Clock::now();
        std::thread reader([&] {
            Datagram d;
            while (UdpReceive(s.get(), &d, Millis(1500))) {
                ++answers;
                last = Clock::now();
            }
        });
        for (int i = 0; i < kFloodSearches; ++i) {
            UdpSend(s.get(), kGroup, 1900, search);
        }
        reader.join();
        const double seconds =
            answers > 0 ? std::chrono::duration<double>(last - start).count() : 0;
        Figures f;
        f.medianUs = Percentile(latencies, 0.5);
        f.p99Us = Percentile(latencies, 0.99);
        f.answersPerSecond = seconds > 0 ? answers / seconds : 0;
        g_figures[name + " MX " + std::to_string(mx)] = f;
        state.counters["median_us"] = f.medianUs;
        state.counters["p99_us"] = f.p99Us;
        state.counters["answers_per_s"] = f.answersPerSecond;
        state.counters["flood_answers"] = static_cast<double>(answers);
        state.counters["lost"] = lost;
    }
}

void BM_OursFirstAnswer(benchmark::State& state) {
    if (!CanUseNetns()) {
        state.SkipWithError("needs root network namespaces");
        return;
    }
    Ours ours;
    if (!ours.ok) {
        state.SkipWithError("device did not start");
        return;
    }
    Measure(state, ours.bed, "ours");
}

void BM_MiniDlnaFirstAnswer(benchmark::State& state) {
    if (!CanUseNetns()) {
        state.SkipWithError("needs root network namespaces");
        return;
    }
    MiniDlna mini;
    if (!mini.ok) {
        state.SkipWithError("minidlnad did not start");
        return;
    }
    Measure(state, mini.bed, "minidlna");
}

BENCHMARK(BM_OursFirstAnswer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiniDlnaFirstAnswer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Printed after the benchmarks ran.
struct Ratios {
    ~Ratios() {
        for (const char* mx : {"MX 0", "MX 1"}) {
            auto o = g_figures.find(std::string("ours ") + mx);
            auto m = g_figures.find(std::string("minidlna ") + mx);
            if (o == g_figures.end() || m == g_figures.end()) {
                continue;
            }
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
            std::printf("%s ours/minidlna: median first answer %.3f, p99 %.3f, answers/s %.2f\n",
                        mx, ratio(o->second.medianUs, m->second.medianUs),
                        ratio(o->second.p99Us, m->second.p99Us),
                        ratio(o->second.answersPerSecond, m->second.answersPerSecond));
        }
    }
} g_ratios;

}  // namespace
