/*
 * Passes the service's request and upload events on to the host's C callbacks. Each method fetches
 * the current table once into a local, so the null checks and the call use the same pointer, and
 * does nothing if the table or its entry is null. OnRequestReceived also converts the host's
 * malloc'ed record into a FileInfo that the caller owns.
 */
#include "dms_streaming/DMSHttpRequestListener.h"

#include <cstdlib>

#include "dms_streaming/DmsStreamingState.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;

namespace {

// Building a std::string from a null pointer is undefined, so a field the host left null becomes
// an empty string.
std::string Copy(const char* s) {
    return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

FileInfo* DMSHttpRequestListener::OnRequestReceived(std::string const& path) {
    DmsHttpRequestCallbacks* table = CurrentRequestTable();
    if (table == nullptr || table->fnDmsControlCallback == nullptr) {
        return nullptr;
    }
    // The host expects a leading '/': "v/clip.mp4" is passed as "/v/clip.mp4", and an empty path
    // as "/".
    std::string request_path = (!path.empty() && path[0] == '/') ? path : "/" + path;
    dmsitem* item = table->fnDmsControlCallback(request_path.c_str());
    if (item == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "fnDmsControlCallback failed to return DMSItemInfo");
        return nullptr;
    }
    // Made with new, unlike the host's record, so it must be released with delete. If the
    // allocation fails, the code still goes on to free the record and then returns null.
    FileInfo* info = new (std::nothrow) FileInfo();
    if (info != nullptr) {
        info->file_path = Copy(item->file_path);
        info->mime_type = Copy(item->mime_type);
        info->subtitle_path = Copy(item->subtitle_path);
        info->protocol_info = Copy(item->protocol_info);
        info->file_size = 0;
    }
    // The strings were copied above, so the record can go now. Its parts come from malloc and need
    // free, which accepts null; the fields must be freed before the record that holds them.
    std::free(item->file_path);
    std::free(item->mime_type);
    std::free(item->subtitle_path);
    std::free(item->protocol_info);
    std::free(item);
    return info;
}

void DMSHttpRequestListener::OnFileReceiveFailed(std::string const& uri,
                                                 std::string const& location) {
    DmsHttpRequestCallbacks* table = CurrentRequestTable();
    if (table != nullptr && table->fnFileReceiveFailed != nullptr) {
        table->fnFileReceiveFailed(uri.c_str(), location.c_str());
    }
}

void DMSHttpRequestListener::OnFileReceiveProgressUpdated(std::string const& uri,
                                                          std::string const& location,
                                                          long long received, long long total) {
    DmsHttpRequestCallbacks* table = CurrentRequestTable();
    if (table != nullptr && table->fnReceiveProgressUpdated != nullptr) {
        table->fnReceiveProgressUpdated(uri.c_str(), location.c_str(), received, total);
    }
}

void DMSHttpRequestListener::OnFileReceiveCompleted(std::string const& uri,
                                                    std::string const& location) {
    DmsHttpRequestCallbacks* table = CurrentRequestTable();
    if (table != nullptr && table->fnFileReceiveCompleted != nullptr) {
        table->fnFileReceiveCompleted(uri.c_str(), location.c_str());
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
