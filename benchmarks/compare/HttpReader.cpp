// vrx_httpreader: the client of the comparative benchmark (compare.sh).
// curl tops out near 3 GB/s on loopback, well below what a sendfile server
// delivers, so the figures would measure curl. This reader asks for a
// 1 MiB receive buffer, reads into 1 MiB and discards the body; it checks
// every body against Content-Length (and a range against Content-Range),
// so a short or wrong answer is an error, not a fast result.
//
// It only talks to loopback addresses and to the benchmark's own network
// namespace subnet (kBenchNet, made by compare.sh): the benchmark never
// leaves the machine. With --source it connects from several addresses of
// those, one per connection slot in turn, as clients on different devices
// do (the media host serves at most 16 sessions per client address).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parses the options, then runs each repetition as a set of threads, one per connection slot, and
// prints rates and request-time percentiles. Slot calls OneRequest repeatedly, and each call opens
// its own Socket, sends the shared request text, checks the response head and then reads the body
// piece by piece. Each thread writes to its own Outcome, which main merges after joining the
// threads, so results need no lock. The atomic ready counter is what the slots and main both touch
// while a run is in progress; the options, addresses, request text and verify descriptor are set
// up beforehand and then just read.
constexpr int kReceiveBufferSize = 1 << 20;
constexpr size_t kReadBufferSize = 1 << 20;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxConnections = 1000;
constexpr int kMaxRepeat = 1000;
constexpr long kMaxRequests = 1000000;
constexpr size_t kMaxSources = 64;
// Request times kept per connection slot for the percentiles; later
// requests of a longer run are left out of them.
constexpr size_t kMaxTimesPerSlot = 100000;
// Upper bound for the hold, duration and time-out options, and also the age at which Slot stops
// starting new requests.
constexpr int kMaxSeconds = 3600;
// compare.sh's namespace link (10.231.18.0/24); keep the two in step.
constexpr uint32_t kBenchNet = 0x0ae71200;
// Keeps the first three octets, so the comparison with kBenchNet accepts the whole /24.
constexpr uint32_t kBenchNetMask = 0xffffff00;

using Clock = std::chrono::steady_clock;

// Filled once by ParseOptions and then shared read-only by the slot threads. Port 0 means that
// none was given, which ParseOptions rejects at the end.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string path = "/";
    bool ranged = false;
    uint64_t range_first = 0;
    uint64_t range_last = 0;
    int connections = 1;
    int repeat = 1;
    long requests = 1;                 // per connection slot and repetition
    int hold_seconds = 0;              // >0: hold the connections instead of reading
    bool idle = false;                 // with hold: connect only, send nothing
    int timeout_seconds = 60;          // per blocking read or write
    std::string verify_file;           // compare each body with this file
    bool kernel_discard = false;       // MSG_TRUNC: the kernel drops the body, no copy
    bool to_eof = false;               // after the body, read until the server closes
    int duration_seconds = 0;          // >0: stop each transfer after this long
    std::vector<std::string> sources;  // source addresses, slot i binds i % size
};

// Result of one slot, written by that slot's thread alone; main also uses one as the sum over a
// run. Requests cut short by a hold or a duration count in requests but leave no entry in
// times_ms.
struct Outcome {
    uint64_t bytes = 0;
    long requests = 0;
    long errors = 0;
    std::string first_error;
    std::vector<double> times_ms;  // of whole requests, connect to last byte
};

// Counts every failure but keeps the text of the first, since later ones in a slot often just
// follow from it.
void Fail(Outcome& out, const std::string& why) {
    if (out.errors++ == 0) {
        out.first_error = why;
    }
}

// Accepts plain decimal digits covering the whole text: empty text, a sign, spaces or a number too
// large for 64 bits give false. On trailing characters value has already been changed ("12x"
// stores 12 and returns false), so callers must not use it after a failure.
bool ParseNumber(const std::string& text, uint64_t& value) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// Both limits are cast to unsigned, so low must not be negative. The output is written only on
// success.
bool ParseBounded(const char* text, long low, long high, long& value) {
    uint64_t v = 0;
    if (!ParseNumber(text, v) || v < static_cast<uint64_t>(low) ||
        v > static_cast<uint64_t>(high)) {
        return false;
    }
    value = static_cast<long>(v);
    return true;
}

// The benchmark must not send traffic anywhere but this machine.
bool IsBenchAddress(const std::string& host, sockaddr_in& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    // inet_pton takes dotted IPv4 text and does no name lookup, so a name such as localhost is
    // refused here.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return false;
    }
    const uint32_t a = ntohl(addr.sin_addr.s_addr);
    return (a >> 24) == 127 || (a & kBenchNetMask) == kBenchNet;
}

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char could hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Value of header `name` (lower case) in `head`, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
    // Starts at the end of the status line, so that line is never taken for a header. For
    // "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" pos is 15, the header line spans 17 to 34, and
    // the next pass stops because 34 + 2 equals the size. If a header occurs twice, the first one
    // is used.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            end = head.size();
        }
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == name) {
            // Trims blanks on both sides of the value. When nothing but blanks follows the colon,
            // v is npos and the result is the same empty string as for a missing header.
            size_t v = line.find_first_not_of(" \t", colon + 1);
            size_t e = line.find_last_not_of(" \t");
            return v == std::string::npos ? std::string() : line.substr(v, e - v + 1);
        }
        pos = end;
    }
    return std::string();
}

// Owns one descriptor and closes it on destruction, so each early return in OneRequest also ends
// its connection. Copying is disabled because two owners would close the same descriptor twice.
class Socket {
  public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Call at most once per object, as a second call would overwrite the open descriptor. After a
    // failure the descriptor stays in fd_ for the destructor to close, and why holds the failing
    // step with its errno text.
    bool Connect(const sockaddr_in& addr, const sockaddr_in* source, int timeout_seconds,
                 std::string& why) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            why = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (source != nullptr) {
            // The port is picked at connect from the whole 4-tuple; binding
            // one here would use up the range at many short connections.
            int one = 1;
            ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(source), sizeof(*source)) != 0) {
                why = std::string("bind: ") + std::strerror(errno);
                return false;
            }
        }
        // Before connect, so the window scale is negotiated for it.
        int size = kReceiveBufferSize;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        // A zero timeval would mean no time-out at all; the option parser keeps the value at 1 or
        // more. On Linux the send time-out also limits the connect below.
        timeval tv{timeout_seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        // Turns off Nagle's algorithm, so small writes are not held back waiting for an
        // acknowledgement, which would distort the request times.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            why = std::string("connect: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // send may take just part of the data, so the loop goes on from the bytes already accepted.
    bool SendAll(const std::string& data, std::string& why) {
        size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise
            // SIGPIPE would by default end the whole process and lose the other slots' results.
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                why = std::string("send: ") + (n < 0 ? std::strerror(errno) : "closed");
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // >0 bytes, 0 at end of stream, -1 on error or time-out.
    ssize_t Receive(char* buffer, size_t length, int flags = 0) {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, length, flags);
            // A signal is no reason to fail a request, so the read is repeated. An expired
            // time-out arrives as -1 with another errno and is passed to the caller.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n;
        }
    }

  private:
    int fd_ = -1;
};

// The text depends on the options alone, so main builds it once and every request of all slots
// sends the same bytes.
std::string RequestText(const Options& o) {
    std::string req = "GET " + o.path + " HTTP/1.1\r\nHost: " + o.host + ":" +
                      std::to_string(o.port) + "\r\nUser-Agent: vrx_httpreader\r\n";
    if (o.ranged) {
        req += "Range: bytes=" + std::to_string(o.range_first) + "-" +
               std::to_string(o.range_last) + "\r\n";
    }
    // Each request uses a fresh connection, so the server is told to close after answering;
    // --to-eof waits for exactly that close.
    req += "Connection: close\r\n\r\n";
    return req;
}

// Compares `length` body bytes at body offset `offset` with the file.
bool VerifyPiece(int fd, uint64_t file_offset, const char* data, size_t length,
                 std::vector<char>& scratch) {
    // The scratch vector belongs to the caller and is reused from piece to piece, which saves an
    // allocation for most reads.
    scratch.resize(length);
    size_t done = 0;
    while (done < length) {
        // pread takes an explicit offset and leaves the file position alone, so all slots can
        // share one descriptor. A return of 0 means the file is shorter than the body, which
        // counts as a mismatch.
        ssize_t n = ::pread(fd, scratch.data() + done, length - done,
                            static_cast<off_t>(file_offset + done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return std::memcmp(scratch.data(), data, length) == 0;
}

// One request on a new connection. With `hold` the body is not read: the
// connection is kept open (a stalled reader) until the hold ends.
void OneRequest(const Options& o, const sockaddr_in& addr, const sockaddr_in* source,
                const std::string& request, std::vector<char>& buffer, int verify_fd, Outcome& out,
                std::atomic<int>* ready) {
    // Taken before the connect, so the recorded time includes connection setup.
    const Clock::time_point began = Clock::now();
    Socket s;
    std::string why;
    if (!s.Connect(addr, source, o.timeout_seconds, why)) {
        Fail(out, why);
        return;
    }
    if (o.idle) {
        // Signalled before the sleep, because main waits for this count to announce that the
        // connections are up.
        ready->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::seconds(o.hold_seconds));
        out.requests++;
        return;
    }
    if (!s.SendAll(request, why)) {
        Fail(out, why);
        return;
    }
    std::string head;
    size_t head_end = std::string::npos;
    size_t body_in_buffer = 0;
    // A head may arrive in several reads, or together with the first body bytes. Searching the
    // collected text, not just the new piece, finds a terminator split across two reads.
    while (head_end == std::string::npos) {
        ssize_t n = s.Receive(buffer.data(), buffer.size());
        if (n <= 0) {
            Fail(out, n == 0 ? "closed before the head ended" : "read failed or timed out in head");
            return;
        }
        size_t before = head.size();
        head.append(buffer.data(), static_cast<size_t>(n));
        head_end = head.find("\r\n\r\n");
        // The limit applies while the terminator is still missing, so it stops a server that never
        // ends its head from growing the string without bound.
        if (head_end == std::string::npos && head.size() > kMaxHeadBytes) {
            Fail(out, "response head over 64 KiB");
            return;
        }
        if (head_end != std::string::npos) {
            // Example: 100 head bytes were held and a read adds 500, with the terminator at 296.
            // The body then starts at 300 of the head text, which is 200 in the buffer, and 300
            // body bytes follow. The difference is always positive, since the terminator was not
            // complete before this read.
            size_t body_start = head_end + 4;
            body_in_buffer = head.size() - body_start;
            // Keep the body bytes at the start of the buffer for checking.
            std::memmove(buffer.data(), buffer.data() + (body_start - before), body_in_buffer);
            // Drops the blank line and body but keeps the last header's line end, the form in
            // which HeaderValue expects to stop.
            head.resize(head_end + 2);
        }
    }
    int status = 0;
    // Twelve characters are the least that hold "HTTP/1.1 200". The size test must come first, as
    // the scan starts at offset 8, just past the version.
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0 ||
        std::sscanf(head.c_str() + 8, " %d", &status) != 1) {
        Fail(out, "malformed status line");
        return;
    }
    // A server that ignores Range answers 200 with the whole file; demanding 206 makes that an
    // error.
    const int want_status = o.ranged ? 206 : 200;
    if (status != want_status) {
        Fail(out, "status " + std::to_string(status) + ", wanted " + std::to_string(want_status));
        return;
    }
    uint64_t length = 0;
    // A missing header gives an empty string, which ParseNumber refuses, so chunked answers
    // without a length fail here.
    if (!ParseNumber(HeaderValue(head, "content-length"), length)) {
        Fail(out, "no usable Content-Length");
        return;
    }
    uint64_t file_offset = 0;
    if (o.ranged) {
        std::string want =
            "bytes " + std::to_string(o.range_first) + "-" + std::to_string(o.range_last) + "/";
        // For --range 100-199 the length must be 100 and Content-Range must begin with "bytes
        // 100-199/". The slash keeps a last byte of 1990 from matching; the total after it is not
        // compared.
        if (length != o.range_last - o.range_first + 1 ||
            HeaderValue(head, "content-range").compare(0, want.size(), want) != 0) {
            Fail(out, "range answer does not match the request");
            return;
        }
        // Body byte 0 corresponds to this place in the file, so VerifyPiece compares against the
        // right section.
        file_offset = o.range_first;
    }
    // The socket is a local object, so the connection stays open through the sleep and closes on
    // return.
    if (o.hold_seconds > 0) {
        ready->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::seconds(o.hold_seconds));
        out.requests++;
        return;
    }
    // With the largest time point as default, the time test in the loop never ends a transfer
    // unless --duration was given.
    Clock::time_point stop_at = Clock::time_point::max();
    if (o.duration_seconds > 0) {
        ready->fetch_add(1);
        stop_at = Clock::now() + std::chrono::seconds(o.duration_seconds);
    }
    std::vector<char> scratch;
    // With MSG_TRUNC on TCP, recv returns the byte count without filling the buffer, so its
    // contents mean nothing. That is why ParseOptions refuses it together with --verify.
    const int body_flags = o.kernel_discard ? MSG_TRUNC : 0;
    uint64_t got = 0;
    for (;;) {
        // Each pass first accounts for the piece in hand, then reads the next one. The first piece
        // is whatever came with the head, possibly nothing.
        if (body_in_buffer > 0) {
            if (got + body_in_buffer > length) {
                Fail(out, "more body bytes than Content-Length");
                return;
            }
            if (verify_fd >= 0 && !VerifyPiece(verify_fd, file_offset + got, buffer.data(),
                                               body_in_buffer, scratch)) {
                Fail(out, "body differs from the file at byte " + std::to_string(got));
                return;
            }
            got += body_in_buffer;
        }
        // Tested before the clock and before reading: an empty body finishes without another recv,
        // which would otherwise wait for data that never comes.
        if (got == length) {
            break;
        }
        // The clock is looked at between reads, so a blocked read can overrun the duration by up
        // to the socket time-out.
        if (Clock::now() >= stop_at) {
            // A reader that leaves mid-body; its bytes still count.
            out.bytes += got;
            out.requests++;
            return;
        }
        // Asks for a full buffer and not just the remaining bytes, so that surplus body data shows
        // up in the length check above.
        ssize_t n = s.Receive(buffer.data(), buffer.size(), body_flags);
        if (n <= 0) {
            Fail(out, "body ended after " + std::to_string(got) + " of " + std::to_string(length) +
                          (n == 0 ? " bytes" : " bytes (read failed or timed out)"));
            return;
        }
        body_in_buffer = static_cast<size_t>(n);
    }
    if (o.to_eof) {
        // A client that reads until the server closes, as players do with
        // `Connection: close`: the request ends with the server's FIN.
        ssize_t n = s.Receive(buffer.data(), buffer.size());
        // Exactly 0 is wanted: more data means the server sent beyond Content-Length, and -1 means
        // it did not close in time.
        if (n != 0) {
            Fail(out,
                 n > 0 ? "bytes after the body" : "no end of stream (read failed or timed out)");
            return;
        }
    }
    // Reached by complete bodies only; a failed request adds neither bytes nor a time to the
    // outcome.
    out.bytes += got;
    out.requests++;
    if (out.times_ms.size() < kMaxTimesPerSlot) {
        out.times_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
}

void Slot(const Options& o, const sockaddr_in& addr, const sockaddr_in* source,
          const std::string& request, int verify_fd, Outcome& out, std::atomic<int>* ready) {
    // One buffer serves all requests of the slot, so its 1 MiB is allocated once per thread and
    // run.
    std::vector<char> buffer(kReadBufferSize);
    const auto deadline = Clock::now() + std::chrono::seconds(kMaxSeconds);
    // A failed request does not end the slot. The deadline is tested between requests and does not
    // interrupt a running one.
    for (long i = 0; i < o.requests && Clock::now() < deadline; ++i) {
        OneRequest(o, addr, source, request, buffer, verify_fd, out, ready);
    }
}

// Takes its argument by value because it sorts it, leaving the caller's order alone. For {40, 10,
// 30, 20} the result is (20 + 30) / 2 = 25.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank: the smallest value with at least `p` of them at or below.
double Percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // The input must already be sorted. With 5 values and p = 0.50, 2.5 rounds up to rank 3, index
    // 2; with 10 values and p = 0.99 the rank is 10, the largest value. The clamp below keeps the
    // index inside the vector.
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

void Usage() {
    std::fprintf(stderr,
                 "usage: vrx_httpreader --port P [--host 127.0.0.1] [--path /file]\n"
                 "         [--range FIRST-LAST] [--connections N] [--requests K] [--repeat R]\n"
                 "         [--verify FILE | --kernel-discard] [--hold SECONDS [--idle]]\n"
                 "         [--timeout SECONDS] [--to-eof] [--duration SECONDS]\n"
                 "         [--source ADDRESS[,ADDRESS...]]\n"
                 "Each repetition runs N parallel connection slots, each making K requests\n"
                 "one after the other on new connections, and prints one result line;\n"
                 "the last line gives the median. With --hold every slot sends its request\n"
                 "(with --idle: nothing), reads only the response head, prints 'ready'\n"
                 "once all are in that state and holds the connections open.\n"
                 "--kernel-discard reads the body with MSG_TRUNC (no copy to the reader),\n"
                 "which lifts the one-connection ceiling of the reader itself.\n"
                 "--to-eof reads on after the body until the server closes.\n"
                 "--duration ends each transfer after that many seconds (like --hold,\n"
                 "'ready' is printed once all bodies are being read).\n"
                 "--source binds connection slot i to the (i mod count)th address.\n"
                 "p50_ms and p99_ms: the time of a request from its connect to its last byte\n"
                 "(with --to-eof: to the server's close).\n");
}

// Flags without a value are handled first, and anything else consumes the following argument. A
// value outside its range makes its branch's condition false, so it falls through to the final
// else and is refused like an unknown option.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--idle") {
            o.idle = true;
            continue;
        }
        if (a == "--kernel-discard") {
            o.kernel_discard = true;
            continue;
        }
        if (a == "--to-eof") {
            o.to_eof = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        long n = 0;
        if (a == "--host") {
            o.host = v;
        } else if (a == "--port" && ParseBounded(v, 1, 65535, n)) {
            o.port = static_cast<int>(n);
        } else if (a == "--path" && v[0] == '/') {
            o.path = v;
        } else if (a == "--range") {
            std::string r = v;
            size_t dash = r.find('-');
            // Both ends are required and inclusive: "0-499" asks for 500 bytes, while "500-" fails
            // because its second number is empty.
            if (dash == std::string::npos || !ParseNumber(r.substr(0, dash), o.range_first) ||
                !ParseNumber(r.substr(dash + 1), o.range_last) || o.range_last < o.range_first) {
                return false;
            }
            o.ranged = true;
        } else if (a == "--connections" && ParseBounded(v, 1, kMaxConnections, n)) {
            o.connections = static_cast<int>(n);
        } else if (a == "--requests" && ParseBounded(v, 1, kMaxRequests, n)) {
            o.requests = n;
        } else if (a == "--repeat" && ParseBounded(v, 1, kMaxRepeat, n)) {
            o.repeat = static_cast<int>(n);
        } else if (a == "--hold" && ParseBounded(v, 1, kMaxSeconds, n)) {
            o.hold_seconds = static_cast<int>(n);
        } else if (a == "--duration" && ParseBounded(v, 1, kMaxSeconds, n)) {
            o.duration_seconds = static_cast<int>(n);
        } else if (a == "--timeout" && ParseBounded(v, 1, kMaxSeconds, n)) {
            o.timeout_seconds = static_cast<int>(n);
        } else if (a == "--verify") {
            o.verify_file = v;
        } else if (a == "--source") {
            std::string list = v;
            size_t start = 0;
            for (;;) {
                size_t comma = list.find(',', start);
                o.sources.push_back(list.substr(start, comma - start));
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            if (o.sources.size() > kMaxSources) {
                return false;
            }
        } else {
            return false;
        }
    }
    // Rules across options: a port is mandatory, and --idle needs --hold, since without it the
    // connection would have no time to stay open.
    return o.port != 0 && (!o.idle || o.hold_seconds > 0) &&
           !(o.kernel_discard && !o.verify_file.empty());
}

}  // namespace

// Exits with 2 for bad options, addresses or an unreadable verify file, before any connection is
// made, and with 1 if any request failed.
int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    sockaddr_in addr;
    if (!IsBenchAddress(o.host, addr)) {
        std::fprintf(stderr,
                     "vrx_httpreader: %s is neither a loopback address nor in the benchmark's "
                     "namespace subnet\n",
                     o.host.c_str());
        return 2;
    }
    // Set after IsBenchAddress, which clears the whole structure. The source addresses keep port
    // 0, so the system chooses their ports.
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    std::vector<sockaddr_in> sources(o.sources.size());
    for (size_t i = 0; i < o.sources.size(); ++i) {
        if (!IsBenchAddress(o.sources[i], sources[i])) {
            std::fprintf(stderr, "vrx_httpreader: source %s is not a benchmark address\n",
                         o.sources[i].c_str());
            return 2;
        }
    }
    int verify_fd = -1;
    if (!o.verify_file.empty()) {
        verify_fd = ::open(o.verify_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (verify_fd < 0) {
            std::fprintf(stderr, "vrx_httpreader: cannot open %s\n", o.verify_file.c_str());
            return 2;
        }
    }
    // Line buffering matters when stdout is a pipe: a script waiting for the ready line would
    // otherwise get it only when the buffer is flushed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string request = RequestText(o);
    std::vector<double> rates;
    std::vector<double> request_rates;
    std::vector<double> p50s;
    std::vector<double> p99s;
    long errors = 0;
    for (int rep = 0; rep < o.repeat; ++rep) {
        // Sized before the threads start and never resized, because each thread holds a reference
        // to its own element.
        std::vector<Outcome> outcomes(static_cast<size_t>(o.connections));
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        auto start = Clock::now();
        for (int c = 0; c < o.connections; ++c) {
            // With 3 sources, slot 4 uses index 1. The pointer stays valid because the vector no
            // longer changes.
            const sockaddr_in* source =
                sources.empty() ? nullptr : &sources[static_cast<size_t>(c) % sources.size()];
            threads.emplace_back(Slot, std::cref(o), std::cref(addr), source, std::cref(request),
                                 verify_fd, std::ref(outcomes[static_cast<size_t>(c)]), &ready);
        }
        if (o.hold_seconds > 0 || o.duration_seconds > 0) {
            // Bounded: the slots either get ready or fail within their time-out.
            auto limit = Clock::now() + std::chrono::seconds(o.timeout_seconds + o.hold_seconds +
                                                             o.duration_seconds);
            while (ready.load() < o.connections && Clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Prints the count reached even if the wait ran out, so failed slots show as, say,
            // "ready 14 of 16".
            std::printf("ready %d of %d\n", ready.load(), o.connections);
        }
        // After the joins the outcomes can be read without locking, and the references passed to
        // the threads are no longer in use.
        for (std::thread& t : threads) {
            t.join();
        }
        // Wall time from before the first thread was created to the last join, so the rates cover
        // all slots together and include any hold.
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Outcome total;
        for (const Outcome& out : outcomes) {
            total.bytes += out.bytes;
            total.requests += out.requests;
            total.errors += out.errors;
            // Takes the error of the lowest-numbered slot that has one, which need not be the
            // earliest in time.
            if (total.first_error.empty()) {
                total.first_error = out.first_error;
            }
            total.times_ms.insert(total.times_ms.end(), out.times_ms.begin(), out.times_ms.end());
        }
        // Percentile relies on this order. The slots' samples are pooled first, so the figures
        // describe the requests of the whole run.
        std::sort(total.times_ms.begin(), total.times_ms.end());
        const double p50 = Percentile(total.times_ms, 0.50);
        const double p99 = Percentile(total.times_ms, 0.99);
        p50s.push_back(p50);
        p99s.push_back(p99);
        errors += total.errors;
        // Decimal megabytes: 500,000,000 bytes in 0.25 seconds give 2000.0.
        double mbps = static_cast<double>(total.bytes) / 1e6 / seconds;
        rates.push_back(mbps);
        request_rates.push_back(static_cast<double>(total.requests) / seconds);
        std::printf(
            "run %d: bytes=%llu requests=%ld errors=%ld seconds=%.3f MB/s=%.1f req/s=%.1f "
            "p50_ms=%.3f p99_ms=%.3f%s%s\n",
            rep + 1, static_cast<unsigned long long>(total.bytes), total.requests, total.errors,
            seconds, mbps, static_cast<double>(total.requests) / seconds, p50, p99,
            total.errors ? " first_error=" : "", total.first_error.c_str());
    }
    // Closed only after the last run, when no slot thread can still be reading from it.
    if (verify_fd >= 0) {
        ::close(verify_fd);
    }
    // The request times' percentiles: medians of the runs' own.
    std::printf("median MB/s=%.1f req/s=%.1f p50_ms=%.3f p99_ms=%.3f errors=%ld\n", Median(rates),
                Median(request_rates), Median(p50s), Median(p99s), errors);
    return errors == 0 ? 0 : 1;
}
