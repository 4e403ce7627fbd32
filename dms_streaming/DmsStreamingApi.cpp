#include "dms_streaming/DmsStreamingApi.h"

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <new>
#include <string>

#include "dms_streaming/DMSHttpRequestListener.h"
#include "dms_streaming/DMSRvfSessionListener.h"
#include "dms_streaming/DmsStreamingState.h"
#include "dms_streaming/StreamingServer.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;

namespace {

// Module state. Changed by one host thread at a time; the tables are read
// from service threads, hence atomics.
StreamingServer* g_server = nullptr;
DMSRvfSessionListener* g_rvf_listener = nullptr;
std::atomic<DmsHttpRequestCallbacks*> g_request_table{nullptr};
std::atomic<DmsRvfSessionCallbacks*> g_rvf_table{nullptr};
// Switches the live-recording notices on and off separately from the table pointer, which keeps
// its last value when the notices are stopped.
std::atomic<bool> g_rvf_listener_set{false};

}  // namespace

DmsHttpRequestCallbacks* CurrentRequestTable() {
    return g_request_table;
}

DmsRvfSessionCallbacks* CurrentRvfTable() {
    return g_rvf_listener_set ? g_rvf_table.load() : nullptr;
}

int StartStreamingServer() {
    g_server = StreamingServer::GetInstance();
    if (g_server == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Creating StreamingServer is failed!");
        return 1;
    }
    // g_server stays set when the start fails, so the other calls still reach the instance and
    // StopStreamingServer can release it.
    int result = g_server->StartStreamingServer(kStreamingPort);
    if (result != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Start StreamingServer is failed!");
    }
    return result;
}

int StopStreamingServer() {
    if (g_server != nullptr) {
        int result = g_server->StopStreamingServer();
        if (result != 0) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Stop StreamingServer is failed!");
            return result;
        }
    }
    // The service keeps a raw pointer to the live-recording listener and
    // may be calling it on a streaming thread right now: clear it there
    // (which waits for such calls) before it goes. The request listener is
    // the service's own, and the service's end waits for calls of it.
    StreamingServer::SetRvfSessionListener(nullptr);
    StreamingServer::DestroyInstance();
    g_server = nullptr;
    delete g_rvf_listener;
    g_rvf_listener = nullptr;
    return 0;
}

int GetStreamingPort(char const* ip, int* port) {
    if (g_server == nullptr) {
        return 1;
    }
    if (ip == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Ip address value is empty!");
        if (port != nullptr) {
            *port = 0;
        }
        return kDmsInvalidArgument;
    }
    // Stays negative if the service fills in no port, and is then reported to the host as 0.
    // `port` may be null when only the result matters.
    int found = -1;
    int result = g_server->GetStreamingPort(ip, found);
    if (result != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "GetStreamingPort is failed!");
    }
    if (port != nullptr) {
        *port = found < 0 ? 0 : found;
    }
    return result;
}

int SetDownloadUri(char const* uri, char const* location, long long size) {
    if (g_server == nullptr) {
        return 1;
    }
    // Must come before the log line, which formats both strings with %s and cannot take null.
    if (uri == nullptr || location == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid uri or file location.");
        return 1;
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "SetDownloadUri - uri: %s, loc: %s, size: %lld", uri, location,
            size);
    int result = StreamingServer::RegisterUri(uri, location, size);
    if (result != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SetDownloadUri is failed!");
    }
    return result;
}

void SetRequestReceivedListener(DmsHttpRequestCallbacks* table) {
    if (g_server == nullptr) {
        return;
    }
    g_request_table = table;
    // Shared with the calls in progress: a host that sets its table from
    // inside its own callback returns into a listener that still exists.
    StreamingServer::SetRequestReceivedListener(
        boost::shared_ptr<HTTPRequestListener>(new (std::nothrow) DMSHttpRequestListener()));
}

int SetRvfSessionListener(DmsRvfSessionCallbacks* table) {
    if (g_server == nullptr) {
        return 0;
    }
    if (table == nullptr) {
        // Cleared first, so a notice that arrives before the service drops its listener finds no
        // table and is skipped.
        g_rvf_listener_set = false;
        StreamingServer::SetRvfSessionListener(nullptr);
        return 0;
    }
    g_rvf_table = table;
    DMSRvfSessionListener* previous = g_rvf_listener;
    g_rvf_listener = new DMSRvfSessionListener();
    StreamingServer::SetRvfSessionListener(g_rvf_listener);
    delete previous;
    // Set last, once the table and the listener are both in place. On the first call, a notice
    // arriving before this point is dropped, because CurrentRvfTable still gives null.
    g_rvf_listener_set = true;
    return 0;
}

int DoesRvfSessionExist() {
    if (g_server == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "StreamingServer has not been started");
        return 0;
    }
    // Turns the service's bool into the 1 or 0 of the plain C-style interface; before a start the
    // answer is 0.
    return StreamingServer::RvfSessionExists() ? 1 : 0;
}

void OnStartRecording() {
    if (g_server == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "StreamingServer has not been started");
        return;
    }
    StreamingServer::OnStartRecording();
}

void OnStopRecording() {
    if (g_server == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "StreamingServer has not been started");
        return;
    }
    StreamingServer::OnStopRecording();
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
