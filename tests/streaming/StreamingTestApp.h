#ifndef VRX_TESTS_STREAMING_STREAMINGTESTAPP_H
#define VRX_TESTS_STREAMING_STREAMINGTESTAPP_H

// A small application of the streaming layer for tests, and a raw loopback
// client. The application answers by request path:
//   /hello       200, Content-Length 5, then "hello" as the final payload
//   /chunked     200 chunked, then "abc" and the final "defgh"
//   /empty       200, an empty non-final payload, then an empty final one
//   /final-head  204 registered as final (no payload)
//   /bad-status  status 299, which cannot be formed
//   /http10      HTTP/1.0 head asking for chunked coding: sent plain
//   /hold        no answer (the test drives the session)
//   /stream      200, then 64 KiB pieces from payload_sent, without end
//   /big         200, then one final payload of kBigPayload bytes
//   /big-chunked 200 chunked, then one final payload of kBigChunkedPayload
//                bytes (several chunks; BigChunkedBody())
//   /terminate   calls TerminateStreamingManager from the callback, then 204
//   /file        200 with the length of the file set by SetFile, then the
//                file in pieces of kFilePiece with SendHTTPFilePayload, one
//                from each payload_sent, the last one marked last (an empty
//                final payload when a piece comes back short); /file-shrink the same,
//                the file truncated to half just before the first piece;
//                /file-chunked a chunked 200 whose file payload is refused,
//                then the final payload "x"
//   POST (any)   collects the body; "Expect" gets a 100 head first; when the
//                body is complete: 200 echoing the body (POST /chunked-echo:
//                a chunked 200)
//   any body     of any method is collected the same way
// Callbacks are recorded as events; tests wait on them.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streaming/StreamingAPI.h"

namespace vrx_test_streaming {

using namespace vrx_upnp::streaming;

// Far more than loopback socket buffers hold: its write stays pending until
// the client reads.
constexpr size_t kBigPayload = 32u << 20;
// Pieces of "/many": one byte each, every one registered from the
// payload_sent of the one before.
constexpr int kManyPieces = 5000;
// More than three chunks of the layer.
constexpr size_t kBigChunkedPayload = 3 * 0x80000 + 7;
// Piece of the /file answers.
constexpr unsigned int kFilePiece = 64 * 1024;

inline std::string BigChunkedBody() {
    std::string body(kBigChunkedPayload, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 13 + i / 4096);
    }
    return body;
}

struct Event {
    std::string kind;  // "notify", "exception", "request", "payload", "sent"
    int server;
    int session;
    long long value;  // code or bytes
};

struct Request {
    int server = 0;
    int session = 0;
    int type = 7;
    std::string uri;
    std::string host;
    std::string expect;
    long long content_length = 0;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string body;
    bool complete = false;
    int calls = 0;  // request_received + payload_received
};

class TestApp {
  public:
    static TestApp& Get() {
        static TestApp app;
        return app;
    }

    static ServerAppCallbacks Table() {
        return ServerAppCallbacks{&OnNotify, &OnException, &OnRequest, &OnPayload, &OnSent};
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mu_);
        gate_closed_ = false;
        gate_waiters_ = 0;
        events_.clear();
        requests_.clear();
        steps_.clear();
        results_.clear();
        offsets_.clear();
    }

    // The file of the /file answers (opened per request).
    void SetFile(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu_);
        file_ = path;
    }

    // Waits (bounded) until `pred` holds under the app's lock.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, pred);
    }
    // Number of events of `kind` (optionally for one server) — call with the
    // lock held, i.e. from a WaitFor predicate, or through the copy below.
    size_t CountLocked(const std::string& kind, int server = -1, long long value = -1) const {
        size_t n = 0;
        for (const Event& e : events_) {
            if (e.kind == kind && (server < 0 || e.server == server) &&
                (value < 0 || e.value == value)) {
                ++n;
            }
        }
        return n;
    }
    size_t Count(const std::string& kind, int server = -1, long long value = -1) {
        std::lock_guard<std::mutex> lock(mu_);
        return CountLocked(kind, server, value);
    }
    bool WaitForCount(const std::string& kind, size_t count, int server = -1,
                      long long value = -1) {
        return WaitFor([&] { return CountLocked(kind, server, value) >= count; });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<Request> out;
        for (auto& r : requests_) {
            out.push_back(r.second);
        }
        return out;
    }
    bool WaitForResult(const std::string& name, size_t count = 1) {
        return WaitFor([&] { return results_[name].size() >= count; });
    }
    // Result codes of the API calls the app made, by name.
    std::vector<int> Results(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        return results_[name];
    }

    // While closed, every notification_callback waits (bounded) until it
    // opens: the worker threads can be held up on purpose.
    void CloseNotifyGate() {
        std::lock_guard<std::mutex> lock(mu_);
        gate_closed_ = true;
    }
    void OpenNotifyGate() {
        std::lock_guard<std::mutex> lock(mu_);
        gate_closed_ = false;
        cv_.notify_all();
    }
    bool WaitForGateWaiters(int count) {
        return WaitFor([&] { return gate_waiters_ >= count; });
    }

  private:
    using Key = std::pair<int, int>;

    void Record(const Event& e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
    void Result(const std::string& name, int rc) {
        std::lock_guard<std::mutex> lock(mu_);
        results_[name].push_back(rc);
        cv_.notify_all();
    }

    static void OnNotify(int server, int session, errorcodes code) {
        TestApp& app = Get();
        {
            std::unique_lock<std::mutex> lock(app.mu_);
            ++app.gate_waiters_;
            app.cv_.notify_all();
            app.cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !app.gate_closed_; });
            --app.gate_waiters_;
        }
        app.Record({"notify", server, session, code});
    }
    static void OnException(int server, int session, HTTPException code) {
        Get().Record({"exception", server, session, code});
    }

    static ResHeaderInfo* NewHead(unsigned int status, long long length, const char* type,
                                  const char* transfer_encoding, HTTPVersion version) {
        ResHeaderInfo* h = static_cast<ResHeaderInfo*>(std::malloc(sizeof(ResHeaderInfo)));
        InitializeResponseInfo(h);
        h->version = version;
        h->status_code = status;
        h->content_length = length;
        h->content_type = type != nullptr ? strdup(type) : nullptr;
        h->transfer_encoding = transfer_encoding != nullptr ? strdup(transfer_encoding) : nullptr;
        return h;
    }
    void Respond(int server, int session, unsigned int status, long long length, bool last,
                 const char* type = nullptr, const char* te = nullptr,
                 HTTPVersion version = HTTP_1_1) {
        ResHeaderInfo* h = NewHead(status, length, type, te, version);
        Result("SendHTTPResponse", SendHTTPResponse(server, session, h, last));
        FreeResponseHeader(h);
    }
    void Payload(int server, int session, const std::string& text, bool last) {
        // Final buffers pass to the layer; non-final ones must outlive the
        // write, so they come from a table of constant strings.
        void* data = nullptr;
        if (last) {
            data = text.empty() ? nullptr : std::malloc(text.size());
            if (data != nullptr) {
                std::memcpy(data, text.data(), text.size());
            }
        } else {
            data = const_cast<char*>(Constant(text));
        }
        int rc =
            SendHTTPPayload(server, session, data, static_cast<unsigned int>(text.size()), last);
        if (rc != 0 && last) {
            std::free(data);
        }
        Result("SendHTTPPayload", rc);
    }
    static const char* Constant(const std::string& text) {
        static const std::string kStream(64 * 1024, 's');
        if (text == "abc") {
            return "abc";
        }
        if (text == "p") {
            return "p";
        }
        if (text.size() == kStream.size()) {
            return kStream.data();
        }
        return "";
    }

    static void OnRequest(int server, int session, ReqHeaderInfo* header, void* body,
                          unsigned int length, bool complete) {
        TestApp& app = Get();
        Request r;
        r.server = server;
        r.session = session;
        r.type = header->request_type;
        r.uri = header->uri != nullptr ? header->uri : "";
        r.host = header->host != nullptr ? header->host : "";
        r.expect = header->expect != nullptr ? header->expect : "";
        r.content_length = header->content_length;
        for (stArgument* a = header->additional_headers; a != nullptr; a = a->next) {
            r.extra.push_back({a->name, a->value != nullptr ? a->value : ""});
        }
        r.body.assign(static_cast<char*>(body), length);
        r.complete = complete;
        r.calls = 1;
        FreeRequestHeader(header);
        std::free(body);
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            app.requests_[{server, session}] = r;
        }
        app.Record({"request", server, session, length});
        if (r.type == vrx_upnp::utils::HTTP_POST) {
            if (complete) {
                app.Echo(server, session);
            } else if (!r.expect.empty()) {
                app.Respond(server, session, 100, 0, false);
            }
            return;
        }
        const std::string& uri = r.uri;
        if (uri == "/hello") {
            app.Respond(server, session, 200, 5, false, "text/plain");
        } else if (uri == "/chunked") {
            app.Respond(server, session, 200, 0, false, "text/plain", "chunked");
        } else if (uri == "/empty" || uri == "/stream") {
            app.Respond(server, session, 200, 0, false);
        } else if (uri == "/big") {
            app.Respond(server, session, 200, kBigPayload, false);
        } else if (uri == "/many") {
            app.Respond(server, session, 200, kManyPieces + 3, false);
        } else if (uri == "/big-chunked") {
            app.Respond(server, session, 200, 0, false, nullptr, "chunked");
        } else if (uri == "/final-head") {
            app.Respond(server, session, 204, 0, true);
        } else if (uri == "/bad-status") {
            app.Respond(server, session, 299, 0, false);
        } else if (uri == "/http10") {
            app.Respond(server, session, 200, 3, false, nullptr, "chunked", HTTP_1_0);
        } else if (uri == "/file" || uri == "/file-shrink") {
            app.OpenFile(server, session);
        } else if (uri == "/file-chunked") {
            app.Respond(server, session, 200, 0, false, nullptr, "chunked");
        } else if (uri == "/terminate") {
            app.Result("TerminateStreamingManager", TerminateStreamingManager());
            app.Respond(server, session, 204, 0, true);
        }
    }

    void OpenFile(int server, int session) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mu_);
            path = file_;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            Respond(server, session, 404, 0, true);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            offsets_[{server, session}] = {fd, 0, static_cast<long long>(st.st_size), 0, false};
        }
        Respond(server, session, 200, st.st_size, false);
    }

    // One step of a /file answer from payload_sent(`bytes`).
    void FileStep(int server, int session, const Request& r, unsigned int bytes) {
        FileState f;
        {
            std::lock_guard<std::mutex> lock(mu_);
            f = offsets_[{server, session}];
        }
        bool end = false;
        if (f.asked > 0) {
            f.offset += bytes;
            end = bytes < f.asked;
        } else if (r.uri == "/file-shrink") {
            std::string path;
            {
                std::lock_guard<std::mutex> lock(mu_);
                path = file_;
            }
            if (::truncate(path.c_str(), f.size / 2) != 0) {
                Result("truncate", errno);
            }
        }
        end = end || f.offset >= f.size;
        f.asked =
            end ? 0 : static_cast<unsigned int>(std::min<long long>(kFilePiece, f.size - f.offset));
        const bool was_handed = f.handed;
        f.handed = f.handed || !end;
        {
            // Stored before the piece is queued: its payload_sent may come
            // on another thread before SendHTTPFilePayload returns.
            std::lock_guard<std::mutex> lock(mu_);
            offsets_[{server, session}] = f;
        }
        if (!end) {
            const bool last = f.offset + f.asked >= f.size;
            const int rc = SendHTTPFilePayload(server, session, f.fd, f.offset, f.asked, last);
            Result("SendHTTPFilePayload", rc);
            if (rc == 0) {
                return;
            }
            f.handed = was_handed;  // refused: the descriptor is still ours
        }
        if (!f.handed) {
            ::close(f.fd);
        }
        Payload(server, session, "", true);
    }

    void Echo(int server, int session) {
        Request r;
        {
            std::lock_guard<std::mutex> lock(mu_);
            r = requests_[{server, session}];
        }
        if (r.uri == "/chunked-echo") {
            Respond(server, session, 200, 0, false, nullptr, "chunked");
        } else {
            Respond(server, session, 200, static_cast<long long>(r.body.size()), false);
        }
    }

    static void OnPayload(int server, int session, void* body, unsigned int length, bool complete) {
        TestApp& app = Get();
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            Request& r = app.requests_[{server, session}];
            r.body.append(static_cast<char*>(body), length);
            r.complete = complete;
            ++r.calls;
            post = r.type == vrx_upnp::utils::HTTP_POST;
        }
        std::free(body);
        app.Record({"payload", server, session, length});
        if (complete && post) {
            app.Echo(server, session);
        }
    }

    static void OnSent(int server, int session, unsigned int bytes) {
        TestApp& app = Get();
        // A payload_sent inside another one on the same thread would be a
        // call back into the application from under its own call.
        static thread_local int depth = 0;
        if (depth > 0) {
            app.Record({"nested-sent", server, session, bytes});
        }
        ++depth;
        OnSentStep(server, session, bytes);
        --depth;
    }

    static void OnSentStep(int server, int session, unsigned int bytes) {
        TestApp& app = Get();
        app.Record({"sent", server, session, bytes});
        Request r;
        int step = 0;
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            r = app.requests_[{server, session}];
            step = app.steps_[{server, session}]++;
        }
        if (r.type == vrx_upnp::utils::HTTP_POST) {
            app.Payload(server, session, r.body, true);
        } else if (r.uri == "/hello") {
            app.Payload(server, session, "hello", true);
        } else if (r.uri == "/chunked") {
            app.Payload(server, session, step == 0 ? "abc" : "defgh", step != 0);
        } else if (r.uri == "/empty") {
            app.Payload(server, session, "", step != 0);
        } else if (r.uri == "/http10") {
            app.Payload(server, session, "abc", true);
        } else if (r.uri == "/big") {
            app.Payload(server, session, std::string(kBigPayload, 'b'), true);
        } else if (r.uri == "/many") {
            app.Payload(server, session, step < kManyPieces ? "p" : "end", step >= kManyPieces);
        } else if (r.uri == "/big-chunked") {
            app.Payload(server, session, BigChunkedBody(), true);
        } else if (r.uri == "/stream") {
            app.Payload(server, session, std::string(64 * 1024, 's'), false);
        } else if (r.uri == "/file" || r.uri == "/file-shrink") {
            app.FileStep(server, session, r, bytes);
        } else if (r.uri == "/file-chunked") {
            // Not the caller's to close when refused: -1 is no descriptor.
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            app.Result("SendHTTPFilePayload",
                       SendHTTPFilePayload(server, session, fd, 0, 1, false));
            ::close(fd);
            app.Payload(server, session, "x", true);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::map<Key, Request> requests_;
    std::map<Key, int> steps_;
    std::map<std::string, std::vector<int>> results_;
    struct FileState {
        int fd;  // the layer's once the first piece is queued
        long long offset;
        long long size;
        unsigned int asked;  // length of the piece in flight
        bool handed;         // a piece was queued: the layer closes fd
    };
    std::map<Key, FileState> offsets_;
    std::string file_;
    bool gate_closed_ = false;
    int gate_waiters_ = 0;
};

// Raw loopback client. Every wait is bounded.
class Client {
  public:
    // With `connect` false the socket exists but connects only in Connect().
    Client(const std::string& ip, int port, bool connect = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        addr_.sin_family = AF_INET;
        addr_.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &addr_.sin_addr);
        if (connect) {
            Connect();
        }
    }
    bool Connect() {
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof(addr_)) == 0;
        return connected_;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Abortive close: the server sees a reset.
    void Reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Close();
    }
    bool Send(const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until the peer closes (or the bound passes); `eof` tells which.
    std::string ReadAll(bool* eof = nullptr,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return ReadWhile([](const std::string&) { return true; }, eof, bound);
    }
    // Reads until `text` has arrived (or the peer closes, or the bound).
    std::string ReadUntil(const std::string& text,
                          std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return ReadWhile(
            [&](const std::string& got) { return got.find(text) == std::string::npos; }, nullptr,
            bound);
    }
    // Reads at least `count` bytes (or until close or the bound).
    std::string ReadAtLeast(size_t count,
                            std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return ReadWhile([&](const std::string& got) { return got.size() < count; }, nullptr,
                         bound);
    }

  private:
    std::string ReadWhile(const std::function<bool(const std::string&)>& more, bool* eof,
                          std::chrono::milliseconds bound) {
        std::string got;
        if (eof != nullptr) {
            *eof = false;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        char buf[65536];
        while (more(got)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                if (eof != nullptr) {
                    *eof = true;
                }
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    int fd_ = -1;
    sockaddr_in addr_{};
    bool connected_ = false;
};

// Descriptors the process holds now.
inline int OpenDescriptors() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            count += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return count;
}

// Waits (bounded) until the process holds at most `count` descriptors.
inline bool DescriptorsFallTo(int count) {
    for (int i = 0; i < 2000; ++i) {
        if (OpenDescriptors() <= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A slice that starts with this byte is no data: the client waits until
// the rest of it has arrived (as a client waits for "100 Continue").
constexpr char kAwait = '\x01';

// Sends `slices` with a short pause between them (so that the server most
// likely reads them apart; the outcome must not depend on it) and returns
// everything the server wrote until it closed.
inline std::string Exchange(const std::string& ip, int port, const std::vector<std::string>& slices,
                            bool* closed = nullptr) {
    Client c(ip, port);
    if (!c.Connected()) {
        return "<connect failed>";
    }
    std::string got;
    for (size_t i = 0; i < slices.size(); ++i) {
        if (!slices[i].empty() && slices[i][0] == kAwait) {
            got += c.ReadUntil(slices[i].substr(1));
            continue;
        }
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        c.Send(slices[i]);
    }
    return got + c.ReadAll(closed);
}

}  // namespace vrx_test_streaming

#endif
