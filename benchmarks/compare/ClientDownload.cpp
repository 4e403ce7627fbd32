// Downloads one URL path with the streaming layer's asynchronous client
// and prints the bytes received and the seconds it took:
//   vrx_clientdownload <ip> <port> <path> <expected bytes>
// Exits non-zero when the response is not a complete 200 of that length.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "streaming/StreamingAPI.h"
#include "utils/PlatformLog.h"

using namespace vrx_upnp::streaming;

namespace {

std::mutex g_mutex;  // guards everything below
std::condition_variable g_cv;
unsigned long long g_bytes = 0;
unsigned int g_status = 0;
bool g_complete = false;
bool g_failed = false;

void OnException(int, int, HTTPException) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failed = !g_complete;
    g_cv.notify_all();
}

void OnResponse(int, int, ResHeaderInfo* header, void* body, unsigned int length, bool complete) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_status = header->status_code;
    g_bytes += length;
    g_complete = complete;
    FreeResponseHeader(header);
    std::free(body);
    g_cv.notify_all();
}

void OnPayload(int, int, void* body, unsigned int length, bool complete) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_bytes += length;
    g_complete = complete;
    std::free(body);
    g_cv.notify_all();
}

void OnSent(int, int, unsigned int) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ip port path expected-bytes\n", argv[0]);
        return 2;
    }
    const unsigned long long expected = std::strtoull(argv[4], nullptr, 10);
    // As a phone's log filter would: the per-read trace lines stay out.
    vrx_utils::platform::SetMinimumPriority(vrx_utils::platform::kLogWarn);
    if (InitializeStreamingManager() != 0) {
        return 1;
    }
    ClientAppCallbacks table{&OnException, &OnResponse, &OnPayload, &OnSent};
    ReqHeaderInfo* request = static_cast<ReqHeaderInfo*>(std::malloc(sizeof(ReqHeaderInfo)));
    InitializeRequestHeaderInfo(request);
    request->request_type = vrx_upnp::utils::HTTP_GET;
    request->uri = strdup(argv[3]);
    request->version = HTTP_1_1;
    request->host = strdup(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    int id = 0;
    int rc = StartClient(&table, argv[1], std::atoi(argv[2]), &id);
    if (rc == 0) {
        rc = SendHTTPRequest(id, request);
    }
    FreeRequestHeader(request);
    bool ok = false;
    if (rc == 0) {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait_for(lock, std::chrono::minutes(10), [] { return g_complete || g_failed; });
        ok = g_complete && !g_failed && g_status == 200 && g_bytes == expected;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TerminateStreamingManager();
    std::printf("%llu %.6f\n", g_bytes, seconds);
    return ok ? 0 : 1;
}
