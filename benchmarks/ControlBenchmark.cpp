// SOAP action round trips per second and GENA event fan-out to 100
// subscribers, for our control and eventing and for MiniDLNA (Debian's
// minidlnad) side by side in one run. Each device runs in a network
// namespace pair of its own (device "wlan0", peer "peer0"); the control
// point and the 100 event receivers live in the peer namespace. Needs
// root; prints the ratios (ours / MiniDLNA) at the end.
//
//   build-bench/benchmarks/ControlBenchmark
//
// Figures: Browse round trips/s (one connection per action, as control
// points do); "subscribe burst": 100 SUBSCRIBEs sent at once until the
// last initial NOTIFY is in (ours includes the 500 ms initial-event delay
// that eventing waits by design); "fan-out": one variable change until all
// 100 NOTIFYs are in (ours only: MiniDLNA's variables cannot be changed
// from outside).
#include <benchmark/benchmark.h>

#include <signal.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cd_control/CDControlApi.h"
#include "cd_control/SubscribeHandler.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "tests/cd_discovery/DescriptionFixture.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/NetNamespace.h"
#include "utils/PlatformLog.h"
#include "utils/Timer.h"

namespace {

using namespace vrx_test;
namespace cc = vrx_upnp::cd_control;
namespace nl = vrx_upnp::network_layer;
using Clock = std::chrono::steady_clock;

constexpr int kSubscribers = 100;
// With 100 subscribers the burst takes ports 51000 to 51099 and the fan-out 52000 to 52099, so the
// ranges stay apart up to 1000 subscribers.
constexpr int kFirstSinkPort = 51000;
// Fresh ports for the fan-out: the burst's may still be held by closing
// connections.
constexpr int kFanOutSinkPort = 52000;
constexpr int kRoundTrips = 2000;
constexpr int kFanOutRounds = 20;
// Limits each single read in Exchange, but the whole wait in Receivers::WaitFor.
constexpr Millis kWait(10000);
constexpr double kPhaseLimitMs = 30000;
// A device that refuses connections fails at once and ends the phase on this count. One that
// accepts but stays silent costs 10 s per try, so the 30 s limit ends it after three.
constexpr long kMaxFailures = 5;
// Goes into the SOAPACTION header and our handler's registration. Browse spells the same type out
// in its body, so change both together.
constexpr char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";

struct Figures {
    double roundTripsPerSecond = 0;
    double burstMs = 0;
    double fanOutMs = 0;
    long initialEvents = 0;
};
// Filled by the benchmarks and read by the destructor of g_ratios. It must stay defined before
// g_ratios, because statics are destroyed in reverse order.
std::map<std::string, Figures> g_figures;

// Whether `data` holds a whole message (head and Content-Length body).
bool Complete(const std::string& data) {
    const std::string::size_type end = data.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    // Header names may come in any case, so a lowercased copy of the head is searched; the body is
    // left out of the search.
    std::string head = data.substr(0, end);
    for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string::size_type cl = head.find("content-length:");
    // 15 is the length of "content-length:", and stoul skips the blank after it. A head without
    // the header counts as having no body.
    const std::size_t body = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
    // "HTTP/1.1 200 OK" plus "Content-Length: 0" puts the blank line at offset 34, so that message
    // is whole at 34 + 4 + 0 = 38 bytes.
    return data.size() >= end + 4 + body;
}

// wlan0 10.<n>.0.1/24 in the device namespace, peer0 10.<n>.0.2/24.
struct Pair {
    explicit Pair(int net)
        : device("10." + std::to_string(net) + ".0.1"), peer("10." + std::to_string(net) + ".0.2") {
        // The chain stops at the first step that fails and leaves ok false, which the owners check
        // before they start anything.
        ok = bed.PeerUp(peer + "/24") && bed.Peer().LinkUp("lo") &&
             bed.WlanAddAddress(device + "/24") && bed.WlanUp() && bed.Device().LinkUp("lo") &&
             PollUntil([&] {
                 // LOWER_UP appears once the link has carrier, which takes both ends being up;
                 // grep's exit status turns it into yes or no.
                 return bed.Device().Exec("ip -o link show wlan0 | grep -q LOWER_UP").ok();
             });
    }
    // A socket in the peer namespace; the calling thread steps in and back
    // out, which is far cheaper than a thread per socket.
    int PeerSocket(int type) {
        // A socket stays in the namespace it was created in, so callers can connect or bind it
        // after this entry has ended.
        ScopedNetnsEntry in(bed.Peer());
        return in.ok() ? ::socket(AF_INET, type, 0) : -1;
    }
    // One exchange from the peer: send, read the whole response (a server
    // may keep the connection open after it).
    std::string Exchange(int port, const std::string& request) {
        Fd c(PeerSocket(SOCK_STREAM));
        sockaddr_in a = MakeAddress(device, port);
        // Also catches a socket that could not be made. The empty string never matches a status
        // line, so callers count it as a failure.
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return "";
        }
        SendAll(c.get(), request);
        std::string out;
        char buf[4096];
        // Stops at a whole message rather than at the close, or a kept-open connection would cost
        // the full wait. The wait starts anew for each read.
        while (!Complete(out) && Readable(c.get(), kWait)) {
            const ssize_t n = ::recv(c.get(), buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    WlanTestbed bed;
    std::string device;
    std::string peer;
    bool ok = false;
};

// 100 HTTP receivers in the peer namespace on consecutive ports; each
// NOTIFY is answered 200 and counted.
class Receivers {
  public:
    Receivers(Pair& pair, int firstPort) {
        for (int i = 0; i < kSubscribers; ++i) {
            Fd l(pair.PeerSocket(SOCK_STREAM));
            int one = 1;
            ::setsockopt(l.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in a = MakeAddress(pair.peer, firstPort + i);
            if (::bind(l.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
                ::listen(l.get(), 64) != 0) {
                std::fprintf(stderr, "receiver %d: %s\n", i, std::strerror(errno));
                ok_ = false;
            }
            listeners_.push_back(std::move(l));
        }
        // Started last: Run reads listeners_ without a lock, which holds because the vector no
        // longer changes from here on.
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks the flag at least once per 50 ms poll, so the join is short. It must finish
    // before the members that Run uses are destroyed.
    ~Receivers() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    long Count() const { return count_.load(); }
    // The count is never reset, so n is a total since construction, not a number of new messages.
    bool WaitFor(long n) {
        return PollUntil([&] { return count_.load() >= n; }, kWait);
    }

  private:
    // A request may arrive in several pieces; data gathers them across poll rounds until Complete
    // accepts it.
    struct Connection {
        Fd fd;
        std::string data;
    };
    // Serves every connection at once, so a slow sender delays no other.
    void Run() {
        std::vector<Connection> open;
        while (!stop_) {
            // Rebuilt each round with the listeners first, so open[i] is found at
            // fds[listeners_.size() + i].
            std::vector<pollfd> fds;
            for (const Fd& l : listeners_) {
                fds.push_back(pollfd{l.get(), POLLIN, 0});
            }
            for (const Connection& c : open) {
                fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
            }
            // The timeout lets the loop notice stop_ when nothing arrives; an interrupted poll is
            // simply tried again.
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            // Connections accepted now are polled from the next round on.
            const std::size_t polled = open.size();
            for (std::size_t i = 0; i < listeners_.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    // Takes one connection per listener and round. Others stay in the backlog, and
                    // the next poll reports the listener as readable again.
                    Fd c(::accept(fds[i].fd, nullptr, nullptr));
                    if (c.ok()) {
                        open.push_back(Connection{std::move(c), std::string()});
                    }
                }
            }
            // Survivors move to a new vector instead of being erased in place, which would shift
            // the later ones away from their fds entries.
            std::vector<Connection> still;
            for (std::size_t i = 0; i < open.size(); ++i) {
                Connection& c = open[i];
                bool closed = false;
                // The index test must come first. With 100 listeners, 3 polled connections and 1
                // just accepted, open[3] would read fds[103], one past the end.
                if (i < polled &&
                    (fds[listeners_.size() + i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buf[4096];
                    // The one thread serves all sockets, so a read must not block. Zero means the
                    // sender closed; either that or an error drops the connection.
                    const ssize_t n = ::recv(c.fd.get(), buf, sizeof(buf), MSG_DONTWAIT);
                    if (n <= 0) {
                        closed = true;
                    } else {
                        c.data.append(buf, static_cast<std::size_t>(n));
                    }
                }
                // Any whole message is counted, whatever its method. The answer goes out before
                // the count rises, and the connection is then dropped, so each one counts at most
                // once.
                if (!closed && Complete(c.data)) {
                    SendAll(c.fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    ++count_;
                    closed = true;
                }
                if (!closed) {
                    still.push_back(std::move(c));
                }
            }
            open.swap(still);
        }
    }

    std::vector<Fd> listeners_;
    bool ok_ = true;
    // stop_ and count_ are the state shared between the caller's thread and Run, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::thread thread_;
};

// Object 0 is the root container in every ContentDirectory, so the same request suits both devices
// whatever media they hold.
std::string Browse(const std::string& host, const std::string& controlUrl) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
        "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
        "<BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter><StartingIndex>0"
        "</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>"
        "</u:Browse></s:Body></s:Envelope>";
    return "POST " + controlUrl + " HTTP/1.1\r\nHOST: " + host +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kCds +
           "#Browse\"\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Subscribe(const std::string& host, const std::string& eventUrl, const std::string& peer,
                      int port) {
    // NT and CALLBACK without a SID make this a new subscription, not a renewal. The 1800 s asked
    // for outlast the measured phases, so nothing here renews.
    return "SUBSCRIBE " + eventUrl + " HTTP/1.1\r\nHOST: " + host + "\r\nCALLBACK: <http://" +
           peer + ":" + std::to_string(port) +
           "/evt>\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n";
}

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Round trips/s and the subscribe burst against a device at pair.device:port.
void MeasureDevice(benchmark::State& state, Pair& pair, int port, const std::string& controlUrl,
                   const std::string& eventUrl, Figures& f) {
    const std::string host = pair.device + ":" + std::to_string(port);
    // Built once before the clock starts, so the loop times the exchange and not the string work.
    const std::string request = Browse(host, controlUrl);
    long failed = 0;
    int done = 0;
    const auto start = Clock::now();
    // Bounded in count and time; a device that stops answering ends it.
    for (; done < kRoundTrips && Ms(start) < kPhaseLimitMs && failed < kMaxFailures; ++done) {
        // 15 is the length of the expected status line; any other status, an empty answer or a
        // timeout before the first byte counts as failed.
        if (pair.Exchange(port, request).compare(0, 15, "HTTP/1.1 200 OK") != 0) {
            ++failed;
        }
    }
    // Failed tries add to the time but not to the count: 2000 done with none failed in 4 s gives
    // 500 per second.
    f.roundTripsPerSecond = (done - failed) / (Ms(start) / 1000.0);
    state.counters["soap_round_trips"] = done;
    state.counters["soap_round_trips_per_s"] = f.roundTripsPerSecond;
    state.counters["soap_failed"] = static_cast<double>(failed);

    // Must listen before the first SUBSCRIBE goes out, since the device may connect back as soon
    // as it accepts one.
    Receivers receivers(pair, kFirstSinkPort);
    const auto burst = Clock::now();
    std::vector<std::thread> senders;
    std::atomic<int> accepted{0};
    // Four threads share the ports in strides: thread 1 takes 1, 5, 9 up to 97. The 4 here and the
    // step in the inner loop must change together.
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; the other captures are by reference
        // and outlive the threads, which are joined below.
        senders.emplace_back([&, t] {
            for (int i = t; i < kSubscribers; i += 4) {
                if (pair.Exchange(port, Subscribe(host, eventUrl, pair.peer, kFirstSinkPort + i))
                        .compare(0, 15, "HTTP/1.1 200 OK") == 0) {
                    ++accepted;
                }
            }
        });
    }
    for (std::thread& t : senders) {
        t.join();
    }
    // The result is not needed: if events are missing, initialEvents stays below 100 and Ratios
    // prints no burst ratio from MiniDLNA's figures.
    receivers.WaitFor(kSubscribers);
    f.burstMs = Ms(burst);
    state.counters["subscribed"] = accepted.load();
    f.initialEvents = receivers.Count();
    state.counters["initial_events"] = static_cast<double>(f.initialEvents);
    state.counters["subscribe_burst_ms"] = f.burstMs;
}

struct Ours {
    Ours() : pair(93) {
        if (!pair.ok) {
            return;
        }
        // As a phone's log filter would: MiniDLNA logs only warnings too.
        vrx_utils::platform::SetMinimumPriority(vrx_utils::platform::kLogWarn);
        // Entered before the network layer starts, because new threads and sockets take the
        // namespace of the thread that creates them. It is held until the object goes.
        inside.reset(new ScopedNetnsEntry(pair.bed.Device()));
        nl::InitializeNetworkLayer();
        nl::ConfigureNetworkInterface("wlan0", true);
        nl::InitializeNetworkMonitor();
        nl::StartNetworkLayer();
        nl::ConfigureTCPServer(kPort, true);
        cc::InitializeCDControl();
        // A fixed answer with no media lookup behind it, so our figure covers the connection, HTTP
        // and SOAP handling alone.
        const std::string answer =
            std::string("<u:BrowseResponse xmlns:u=\"") + kCds +
            "\"><Result>&lt;DIDL-Lite/&gt;</Result><NumberReturned>1</NumberReturned>"
            "<TotalMatches>1</TotalMatches><UpdateID>0</UpdateID></u:BrowseResponse>";
        // Both registrations must return 1. The action handler keeps its own copy of the answer,
        // as it runs long after this constructor has returned.
        ok = cc::AddActionRequestHandler(
                 "uuid:bench", "/ctl/cds", kCds,
                 [answer](const std::string&, const std::string&,
                          const std::vector<boost::shared_ptr<cc::StrArgument>>&,
                          boost::shared_ptr<cc::stCpDeviceDetails>, const std::string&,
                          const int& id) { cc::SendActionResponse(200, "", answer, id); }) == 1 &&
             cc::RegisterServiceForSubscribe(
                 "uuid:bench", "/evt/cds", "cds",
                 [](const std::string& ip, const int& port, const std::string& sid,
                    const std::string& path, const std::string&) {
                     // The initial event carries the value 0; the fan-out rounds send 1 to 20.
                     cc::SendInitialEvent(ip, port, sid, PropertySet(0), path, "/evt/cds");
                 }) == 1;
    }
    ~Ours() {
        // Null when the pair did not come up and nothing was started. Otherwise the thread is
        // still in the device namespace while the layers stop.
        if (inside) {
            nl::StopNetworkLayer();
            cc::TerminateCDControl();
            nl::TerminateNetworkMonitor();
            nl::TerminateNetworkLayer();
            vrx_upnp::utils::Timer::TerminateManager();
        }
    }
    static std::string PropertySet(int id) {
        return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
               "<SystemUpdateID>" +
               std::to_string(id) + "</SystemUpdateID></e:property></e:propertyset>";
    }
    static constexpr int kPort = 49500;
    Pair pair;
    // Declared after pair so that it is destroyed first: the thread leaves the namespace before
    // the testbed goes.
    std::unique_ptr<ScopedNetnsEntry> inside;
    bool ok = false;
};

// minidlnad with its own configuration, database and log in a temporary
// folder, inside its own namespace; stopped by its pid.
struct MiniDlna {
    MiniDlna() : pair(94) {
        if (!pair.ok) {
            return;
        }
        const std::string dir = folder.Path();
        RunCommand("mkdir -p " + dir + "/media " + dir + "/db " + dir + "/log");
        // The port comes from kPort, which is also what the benchmark connects to and what the
        // start check looks for.
        WriteFile(dir + "/minidlna.conf", "network_interface=wlan0\nport=" + std::to_string(kPort) +
                                              "\nmedia_dir=" + dir + "/media\ndb_dir=" + dir +
                                              "/db\nlog_dir=" + dir +
                                              "/log\nfriendly_name=Bench\ninotify=no\n");
        pidFile = dir + "/minidlna.pid";
        // The daemon goes to the background, so a successful launch does not mean it serves yet.
        // The pid file and then the listening port are awaited.
        ok = pair.bed.Device().Exec("minidlnad -f " + dir + "/minidlna.conf -P " + pidFile).ok() &&
             PollUntil([&] { return Pid() > 0; }) && PollUntil([&] {
                 return pair.bed.Device()
                     .Exec("ss -ltn | grep -q ':" + std::to_string(kPort) + " '")
                     .ok();
             });
    }
    ~MiniDlna() {
        const int pid = Pid();
        // The test matters, as kill with pid 0 would signal our own process group.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            // Signal 0 only asks whether the process still exists. Waiting here keeps the
            // temporary folder in place while the daemon shuts down, up to 5 s.
            PollUntil([&] { return ::kill(pid, 0) != 0; }, Millis(5000));
        }
    }
    // Gives 0 while the file is absent, empty or not yet named, which callers take as not running.
    int Pid() {
        std::ifstream in(pidFile);
        int pid = 0;
        in >> pid;
        return pid;
    }
    static constexpr int kPort = 8200;
    Pair pair;
    TempFolder folder;
    std::string pidFile;
    bool ok = false;
};

void BM_OursControlAndEvents(benchmark::State& state) {
    if (!CanUseNetns()) {
        state.SkipWithError("needs root network namespaces");
        return;
    }
    Ours ours;
    if (!ours.ok) {
        state.SkipWithError("control did not start");
        return;
    }
    for (auto _ : state) {
        Figures f;
        MeasureDevice(state, ours.pair, Ours::kPort, "/ctl/cds", "/evt/cds", f);
        // The burst's receivers are gone; fresh ones for the fan-out, with
        // subscriptions of their own.
        Receivers receivers(ours.pair, kFanOutSinkPort);
        const std::string host = ours.pair.device + ":" + std::to_string(Ours::kPort);
        // expected below starts at 0, so no initial NOTIFY may reach the new receivers. The
        // service is therefore registered again with an empty callback in place of the one from
        // Ours.
        cc::UnRegisterServiceFromSubscribe("/evt/cds");
        cc::RegisterServiceForSubscribe("uuid:bench", "/evt/cds", "cds",
                                        cc::SubscriptionCallback());
        long subscribed = 0;
        for (int i = 0; i < kSubscribers; ++i) {
            const std::string answer = ours.pair.Exchange(
                Ours::kPort, Subscribe(host, "/evt/cds", ours.pair.peer, kFanOutSinkPort + i));
            if (answer.compare(0, 15, "HTTP/1.1 200 OK") == 0) {
                ++subscribed;
            } else {
                std::fprintf(stderr, "subscription %d refused: [%s]\n", i, answer.c_str());
            }
        }
        state.counters["fan_out_subscribers"] = static_cast<double>(subscribed);
        state.counters["receivers_ok"] = receivers.ok() ? 1 : 0;
        // Events to all go to subscribers whose initial-event time passed.
        PollUntil([&] {
            // Counted afresh on each poll; the rounds start when the flagged subscribers equal the
            // accepted ones.
            int ready = 0;
            for (const auto& s : cc::SubscribeHandler::GetInstance()->Subscribers("/evt/cds")) {
                ready += s.initialEventSent ? 1 : 0;
            }
            return ready == subscribed;
        });
        double total = 0;
        long expected = 0;
        for (int round = 1; round <= kFanOutRounds; ++round) {
            const auto start = Clock::now();
            cc::SendMulticastEvent("dev", Ours::PropertySet(round), "/evt/cds");
            // A running total over accepted subscriptions: with 100 of them round 1 waits for 100
            // and round 20 for 2000. A refused one is not waited for.
            expected += subscribed;
            if (!receivers.WaitFor(expected)) {
                std::fprintf(stderr, "fan-out round %d: %ld of %ld NOTIFYs\n", round,
                             receivers.Count(), expected);
                // Starts the next round from what really arrived, so one lost NOTIFY does not make
                // every later round time out. The slow round still counts in the mean.
                expected = receivers.Count();
            }
            total += Ms(start);
        }
        f.fanOutMs = total / kFanOutRounds;
        state.counters["fan_out_100_ms"] = f.fanOutMs;
        state.counters["fan_out_notifies"] = static_cast<double>(receivers.Count());
        g_figures["ours"] = f;
    }
}

void BM_MiniDlnaControlAndEvents(benchmark::State& state) {
    if (!CanUseNetns()) {
        state.SkipWithError("needs root network namespaces");
        return;
    }
    MiniDlna mini;
    if (!mini.ok) {
        state.SkipWithError("minidlnad did not start");
        return;
    }
    for (auto _ : state) {
        Figures f;
        // These are the daemon's own paths. fanOutMs stays 0, as no fan-out is measured here.
        MeasureDevice(state, mini.pair, MiniDlna::kPort, "/ctl/ContentDir", "/evt/ContentDir", f);
        g_figures["minidlna"] = f;
    }
}

// One iteration is enough, since the body repeats its work itself; more would only overwrite the
// counters and g_figures.
BENCHMARK(BM_OursControlAndEvents)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiniDlnaControlAndEvents)->Iterations(1)->Unit(benchmark::kMillisecond);

// Printed after the benchmarks ran.
struct Ratios {
    // Runs when the program's statics are destroyed, after main. If either benchmark was skipped
    // or filtered out, its entry is missing and nothing is printed.
    ~Ratios() {
        auto o = g_figures.find("ours");
        auto m = g_figures.find("minidlna");
        if (o == g_figures.end() || m == g_figures.end()) {
            return;
        }
        // Above 1 means ours is faster here: 500 against 250 prints 2.00. For the burst times
        // below it is the other way round.
        std::printf("ours/minidlna: SOAP round trips/s %.2f\n",
                    m->second.roundTripsPerSecond > 0
                        ? o->second.roundTripsPerSecond / m->second.roundTripsPerSecond
                        : 0);
        if (m->second.initialEvents == kSubscribers && m->second.burstMs > 0) {
            std::printf("ours/minidlna: subscribe burst to last initial event %.2f\n",
                        o->second.burstMs / m->second.burstMs);
        } else {
            std::printf("minidlna: %ld of %d initial events within %lld ms, no ratio\n",
                        m->second.initialEvents, kSubscribers,
                        static_cast<long long>(kWait.count()));
        }
        std::printf("ours: subscribe burst %.1f ms, fan-out to %d subscribers %.2f ms\n",
                    o->second.burstMs, kSubscribers, o->second.fanOutMs);
    }
} g_ratios;

}  // namespace
