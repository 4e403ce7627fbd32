// Throughput of large responses through the streaming API to loopback
// readers, and resident memory per idle connection and per transfer.
//
// Environment:
//   VRX_BENCH_FILE         the file to serve (required; 1 GiB in the script)
//   VRX_BENCH_TARGET_PORT  measure another server on 127.0.0.1 instead (for
//                          the comparison with nginx); ours is not started
//   VRX_BENCH_TARGET_PATH  request path on that server (default "/media.bin")

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "utils/PlatformLog.h"

using namespace vrx_upnp::streaming;

namespace {

// Streams one file to loopback clients and measures either download speed or the growth of this
// process's resident memory. FileServer starts on the first Port() call and is driven by the
// library's callbacks: a request opens a session and sends the head, and each completed write
// triggers the next piece until the last one drops the session. The session table is shared
// between callbacks and guarded by a mutex. With a target port set, only the client half runs,
// against the other server.
constexpr unsigned int kPiece = 4u << 20;  // read and sent per payload_sent
constexpr int kReceiveBuffer = 1 << 20;
constexpr int kMemoryConnections = 200;

void Discard(int, const char*, const char*) {}

// The fallback applies only when the variable is unset; one that is set but empty is returned as
// it is.
std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

// The served application: the head from request_received, then the file in
// kPiece pieces, each read when the previous one has been written.
class FileServer {
  public:
    // The callbacks are static functions without a context argument, so they reach the server's
    // state through this single instance.
    static FileServer& Get() {
        static FileServer s;
        return s;
    }
    int Port() {
        // Starts the server once, however many benchmarks ask for the port.
        std::call_once(once_, [this] { Start(); });
        return port_;
    }
    long long FileSize() const { return size_; }
    int HeadsSent() const { return heads_; }

  private:
    // Held by shared_ptr: the file is closed when the last holder lets go, so dropping the table
    // entry while OnSent still reads does not close the descriptor under it.
    struct Session {
        ~Session() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        int fd = -1;
        long long left = 0;
        // Holds every piece but the last. It lives in the session so that the data outlasts the
        // OnSent call that queued it, and it is refilled only after the next completion.
        std::vector<char> piece;
    };

    void Start() {
        vrx_utils::platform::SetLogSink(&Discard);
        file_ = Env("VRX_BENCH_FILE");
        int fd = ::open(file_.c_str(), O_RDONLY);
        // A file that cannot be opened leaves the size at -1, which makes the benchmarks skip with
        // an error.
        size_ = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
        if (fd >= 0) {
            ::close(fd);
        }
        const std::string target = Env("VRX_BENCH_TARGET_PORT");
        // The size above still comes from the local file, so the other server has to serve the
        // same content for the length check to hold.
        if (!target.empty()) {
            port_ = std::atoi(target.c_str());
            return;
        }
        vrx_upnp::network_layer::NotifyNICAdded("vrxlo", "127.0.0.1", "255.0.0.0");
        InitializeStreamingManager();
        ServerAppCallbacks table{&OnNotify, &OnException, &OnRequest, &OnPayload, &OnSent};
        stServer* servers = nullptr;
        int profile = 0;
        if (StartServers(&table, "127.0.0.1", 0, &servers, &profile) == 0 && servers != nullptr) {
            // If starting fails, port_ stays 0 and the benchmarks refuse to run.
            port_ = servers->port;
        }
        FreeServerInfoList(servers);
    }

    static void OnNotify(int, int, errorcodes) {}
    static void OnException(int server, int session, HTTPException) { Get().Drop(server, session); }
    static void OnPayload(int, int, void* body, unsigned int, bool) { std::free(body); }

    // Erasing a missing key does nothing, so an exception reported after the last piece has
    // dropped the session is harmless.
    void Drop(int server, int session) {
        std::lock_guard<std::mutex> lock(mu_);
        sessions_.erase({server, session});
    }

    static void OnRequest(int server, int session, ReqHeaderInfo* header, void* body, unsigned int,
                          bool) {
        FreeRequestHeader(header);
        std::free(body);
        FileServer& s = Get();
        {
            auto st = std::make_shared<Session>();
            st->fd = ::open(s.file_.c_str(), O_RDONLY);
            st->left = s.size_;
            std::lock_guard<std::mutex> lock(s.mu_);
            // Entered before the head is sent, because the completion of that send looks the
            // session up and would otherwise end the transfer.
            s.sessions_[{server, session}] = st;
        }
        ResHeaderInfo head;
        InitializeResponseInfo(&head);
        head.version = HTTP_1_1;
        head.status_code = 200;
        head.content_length = s.size_;
        SendHTTPResponse(server, session, &head, false);
        // Lets the memory benchmark see how many transfers have begun.
        ++s.heads_;
    }

    // Runs after the head and again after each piece. The completion of the last piece finds no
    // session and returns, which ends the chain.
    static void OnSent(int server, int session, unsigned int) {
        FileServer& s = Get();
        std::shared_ptr<Session> st;
        {
            std::lock_guard<std::mutex> lock(s.mu_);
            auto it = s.sessions_.find({server, session});
            if (it == s.sessions_.end()) {
                return;
            }
            st = it->second;
        }
        // Each session is driven by its own completions only, so its state
        // is read here without the table lock.
        const unsigned int n = static_cast<unsigned int>(std::min<long long>(kPiece, st->left));
        const bool last = n == st->left;
        char* data = nullptr;
        if (last) {
            // The last piece gets its own allocation because the session and its buffer are
            // dropped before the send. An empty file still allocates one byte, as malloc(0) may
            // return null.
            data = static_cast<char*>(std::malloc(n > 0 ? n : 1));
        } else {
            st->piece.resize(n);
            data = st->piece.data();
        }
        ssize_t got = ::read(st->fd, data, n);
        st->left -= got > 0 ? got : 0;
        if (last) {
            s.Drop(server, session);
        }
        // A successful send of the last piece passes the buffer on; only on failure is it still
        // ours to free. Earlier pieces belong to the session and must not be freed here.
        if (SendHTTPPayload(server, session, data, n, last) != 0 && last) {
            std::free(data);
        }
    }

    std::once_flag once_;
    std::string file_;
    long long size_ = -1;
    int port_ = 0;
    std::atomic<int> heads_{0};
    std::mutex mu_;
    std::map<std::pair<int, int>, std::shared_ptr<Session>> sessions_;
};

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the TCP window scale is agreed in the handshake.
    int size = kReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks for the connection to be closed after the reply, since Download reads until the end of the
// stream.
std::string Request() {
    return "GET " + Env("VRX_BENCH_TARGET_PATH", "/media.bin") +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Downloads once, discarding the body; the bytes received.
long long Download(int port) {
    int fd = Connect(port);
    if (fd < 0) {
        return -1;
    }
    const std::string request = Request();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    static thread_local std::vector<char> sink(kReceiveBuffer);
    long long total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) {
            break;
        }
        total += n;
    }
    ::close(fd);
    return total;
}

// Takes the VmRSS value from the process status, in KiB, or 0 if the entry is not found.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Skips the rest of the line so that the next read starts at a key.
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void ParallelDownloads(benchmark::State& state) {
    FileServer& server = FileServer::Get();
    const int port = server.Port();
    const int clients = static_cast<int>(state.range(0));
    if (port <= 0 || server.FileSize() <= 0) {
        state.SkipWithError("set VRX_BENCH_FILE to a readable file");
        return;
    }
    long long bytes = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        // Each thread writes only its own slot and the slots are read after the joins, so no lock
        // is needed.
        std::vector<long long> got(static_cast<size_t>(clients), 0);
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] { got[static_cast<size_t>(i)] = Download(port); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (long long g : got) {
            // Less than, not unequal, because the count includes the head. A failed connection
            // gives -1 and is caught here too.
            if (g < server.FileSize()) {
                state.SkipWithError("short download");
                return;
            }
            bytes += g;
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(ParallelDownloads)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Opens many connections and compares resident memory before them, while they are idle, and while
// each has a transfer stalled on a client that does not read.
void ResidentMemoryPerConnection(benchmark::State& state) {
    FileServer& server = FileServer::Get();
    const int port = server.Port();
    // The figures come from this process's own status, so they say nothing about a server running
    // elsewhere.
    if (!Env("VRX_BENCH_TARGET_PORT").empty() || port <= 0 || server.FileSize() <= 0) {
        state.SkipWithError("measures this library's server only");
        return;
    }
    const std::string request = Request();
    for (auto _ : state) {
        const long before = ResidentKiB();
        std::vector<int> fds;
        for (int i = 0; i < kMemoryConnections; ++i) {
            fds.push_back(Connect(port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let accepts settle
        const long idle = ResidentKiB();
        // Active: every session has sent its head and its first piece,
        // whose write waits on a client that does not read.
        const int heads = server.HeadsSent();
        for (int fd : fds) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
        // The counter runs over the server's whole life, so progress is measured from the value
        // noted before the requests. Gives up after 1000 waits of 10 ms, about 10 seconds.
        for (int i = 0; i < 1000 && server.HeadsSent() < heads + kMemoryConnections; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long active = ResidentKiB();
        for (int fd : fds) {
            ::close(fd);
        }
        // Averaged over 200 connections: growth of 1600 KiB would be 8 KiB each.
        state.counters["idle_KiB_per_connection"] =
            static_cast<double>(idle - before) / kMemoryConnections;
        // Measured from the same starting point as the idle figure, so it includes the idle cost
        // of the connection.
        state.counters["active_KiB_per_transfer"] =
            static_cast<double>(active - before) / kMemoryConnections;
        // Gives the server time to notice the closed connections before another round or benchmark
        // begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
BENCHMARK(ResidentMemoryPerConnection)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
