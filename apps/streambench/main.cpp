// vrx_streambench: the smallest server on the streaming API, for the
// streaming layer's figures in benchmarks/compare.sh. It answers every GET
// with one file: a 200 head with Content-Length, then 4 MiB pieces, each
// read with pread when payload_sent reports the previous one written, the
// last one marked final. HEAD gets the head alone; other methods get 405.
// It listens on 127.0.0.1 only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/ResponseBuilder.h"
#include "streaming/StreamingAPI.h"
#include "utils/Log.h"
#include "utils/PlatformLog.h"

namespace network_layer = vrx_upnp::network_layer;
namespace streaming = vrx_upnp::streaming;

namespace {

constexpr unsigned int kPieceBytes = 4 * 1024 * 1024;
constexpr const char* kLoopbackName = "lo";
constexpr const char* kLoopbackIp = "127.0.0.1";
constexpr const char* kLoopbackMask = "255.0.0.0";

// Both are set in main before the servers start and only read afterwards, so the callbacks use
// them without a lock. All transfers share the one descriptor, because pread takes its own offset
// and leaves the file position alone.
int g_fd = -1;
int64_t g_size = 0;

// One response in progress. The buffer holds the piece in flight; the
// layer does not copy non-final payloads, so it lives until payload_sent.
struct Transfer {
    // File position of the next piece to read, which is also the number of bytes already read for
    // this response.
    int64_t offset = 0;
    std::vector<char> buffer;
};

std::mutex g_mutex;
// Keyed by server and session id. Shared pointers let OnSent go on using a Transfer after its
// entry is erased.
std::map<std::pair<int, int>, std::shared_ptr<Transfer>> g_transfers;  // guarded by g_mutex

// Erasing an absent key does nothing, so callers need not know whether the session has an entry;
// HEAD and 405 answers never do.
void Forget(int server_id, int session_id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_transfers.erase({server_id, session_id});
}

// Loops because pread may return less than asked. Reaching the end of the file counts as failure
// like an error, since the promised Content-Length could no longer be met.
bool ReadAt(char* data, size_t length, int64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(g_fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// With `last` true the head is the whole response; with false, OnSent supplies the body. A HEAD
// answer still states the full file size.
void Answer(int server_id, int session_id, uint32_t status, int64_t length, bool last) {
    streaming::ResponseBuilder res;
    res.SetVersion(streaming::HTTP_1_1);
    res.SetStatus(status);
    res.SetContentLength(length);
    if (!res.SetConnection("close") || !res.SetContentType("application/octet-stream")) {
        streaming::StopServerTransfer(server_id, session_id);
        return;
    }
    if (streaming::SendHTTPResponse(server_id, session_id, res.get(), last) != 0) {
        Forget(server_id, session_id);
    }
}

void OnNotification(int, int, streaming::errorcodes) {}

void OnException(int server_id, int session_id, streaming::HTTPException) {
    if (session_id != 0) {
        Forget(server_id, session_id);
    }
}

void OnRequest(int server_id, int session_id, streaming::ReqHeaderInfo* header, void* body,
               unsigned int, bool) {
    // Copied out because the header is freed on the next line.
    const vrx_upnp::utils::HTTPRequest type = header->request_type;
    streaming::FreeRequestHeader(header);
    std::free(body);
    // An empty file takes the branch below: it has no piece to send, so its head must be the final
    // part.
    if (type == vrx_upnp::utils::HTTP_GET && g_size > 0) {
        auto transfer = std::make_shared<Transfer>();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Stored before the head is sent, because OnSent ends the chain when it finds no
            // entry. Assignment also replaces an entry left under the same ids, so the new
            // response starts at offset 0.
            g_transfers[{server_id, session_id}] = transfer;
        }
        Answer(server_id, session_id, 200, g_size, false);
    } else if (type == vrx_upnp::utils::HTTP_GET || type == vrx_upnp::utils::HTTP_HEAD) {
        Answer(server_id, session_id, 200, g_size, true);
    } else {
        Answer(server_id, session_id, 405, 0, true);
    }
}

void OnPayload(int, int, void* body, unsigned int, bool) {
    std::free(body);
}

// Drives the body: each report of a finished write sends the next piece. The entry is gone before
// the final piece is sent, so the report for that piece returns early.
void OnSent(int server_id, int session_id, unsigned int) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_transfers.find({server_id, session_id});
        if (it == g_transfers.end()) {
            return;
        }
        // The lock covers only the lookup. Reading and sending run without it, and Forget takes
        // the same non-recursive mutex, so calling it with the lock held would deadlock.
        t = it->second;
    }
    const int64_t left = g_size - t->offset;
    // Strictly greater, so that the last piece is never empty: 8 MiB goes out as 4 and a final 4,
    // 10 MiB as 4, 4 and a final 2.
    if (left > static_cast<int64_t>(kPieceBytes)) {
        t->buffer.resize(kPieceBytes);
        if (!ReadAt(t->buffer.data(), kPieceBytes, t->offset)) {
            Forget(server_id, session_id);
            streaming::StopServerTransfer(server_id, session_id);
            return;
        }
        // Advanced before the send, so that a report following at once already finds the next
        // position.
        t->offset += kPieceBytes;
        if (streaming::SendHTTPPayload(server_id, session_id, t->buffer.data(), kPieceBytes,
                                       false) != 0) {
            Forget(server_id, session_id);
        }
        return;
    }
    // The layer takes over the final buffer and frees it.
    Forget(server_id, session_id);
    // At most 4 MiB here, so the cast loses nothing. The local pointer keeps the offset readable
    // although the entry is erased.
    const unsigned int length = static_cast<unsigned int>(left);
    char* last = static_cast<char*>(std::malloc(length));
    if (last == nullptr || !ReadAt(last, length, t->offset)) {
        std::free(last);
        streaming::StopServerTransfer(server_id, session_id);
        return;
    }
    if (streaming::SendHTTPPayload(server_id, session_id, last, length, true) != 0) {
        std::free(last);
    }
}

const streaming::ServerAppCallbacks kCallbacks = {&OnNotification, &OnException, &OnRequest,
                                                  &OnPayload, &OnSent};

void QuietSink(int priority, const char* tag, const char* line) {
    if (priority >= vrx_utils::platform::kLogError) {
        vrx_utils::platform::DefaultLogSink(priority, tag, line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    int port = 0;
    // Options come in pairs after the program name, so an even argc means one lacks its value.
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc && !usage; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--file") {
            file = v;
        } else if (a == "--port") {
            auto r = std::from_chars(v.data(), v.data() + v.size(), port);
            // The whole text must be a number: for "80x" parsing stops at the x and the port is
            // refused.
            usage = r.ec != std::errc() || r.ptr != v.data() + v.size() || port < 0 || port > 65535;
        } else {
            usage = true;
        }
    }
    if (usage || file.empty()) {
        std::fprintf(stderr, "usage: vrx_streambench --file FILE [--port PORT]\n");
        return 2;
    }
    g_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (g_fd < 0 || ::fstat(g_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "vrx_streambench: cannot open %s\n", file.c_str());
        return 2;
    }
    g_size = st.st_size;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the streaming manager starts, so that threads created later inherit the mask
    // and the signals stay pending for sigwait.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    vrx_utils::platform::SetLogSink(&QuietSink);

    // The kernel scan never lists 127.0.0.x: report loopback by hand.
    network_layer::NotifyNICAdded(kLoopbackName, kLoopbackIp, kLoopbackMask);
    if (streaming::InitializeStreamingManager() != 0) {
        std::fprintf(stderr, "vrx_streambench: streaming manager failed to start\n");
        return 1;
    }
    streaming::stServer* servers = nullptr;
    int profile = 0;
    int rc = streaming::StartServers(&kCallbacks, kLoopbackIp, port, &servers, &profile);
    if (rc != 0 || servers == nullptr) {
        std::fprintf(stderr, "vrx_streambench: StartServers failed (%d)\n", rc);
        streaming::TerminateStreamingManager();
        network_layer::NetworkInterface::DestroyInstance();
        return 1;
    }
    std::printf("serving %s (%lld bytes) on http://%s:%d/\n", file.c_str(),
                static_cast<long long>(g_size), kLoopbackIp, servers->port);
    streaming::FreeServerInfoList(servers);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Servers stop first and the file is closed last, because the callbacks read from it.
    streaming::StopServers(profile);
    streaming::TerminateStreamingManager();
    network_layer::NetworkInterface::DestroyInstance();
    ::close(g_fd);
    return 0;
}
