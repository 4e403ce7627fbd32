/*
 * Sets up, checks, copies and releases the C-style records that pass between the streaming layer
 * and the application. The records have no destructors, so each release function must free the
 * strings by hand before the node or record that points to them. Header records, running sessions
 * and callback copies come from malloc, while server nodes come from new, and each must go back
 * the same way. No state is kept here, and no function takes a lock.
 */
#include "streaming/StreamingRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/Log.h"
#include "utils/StringUtils.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

void InitializeRequestHeaderInfo(ReqHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    // Overwrites pointers without freeing them, so a record that already holds strings would leak
    // them.
    std::memset(info, 0, sizeof(*info));
    // HTTP_UNKNOWN is 7, so the zeroed field would otherwise name another request type.
    info->request_type = utils::HTTP_UNKNOWN;
    info->version = HTTP_1_0;
}

void InitializeResponseInfo(ResHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    std::memset(info, 0, sizeof(*info));
    info->version = HTTP_1_0;
}

void Free(void* p) {
    if (p != nullptr) {
        std::free(p);
    }
}

void FreeAdditionalHeaders(stArgument* list) {
    while (list != nullptr) {
        // Read before the node is freed, since list->next is gone afterwards.
        stArgument* next = list->next;
        std::free(list->name);
        std::free(list->value);
        std::free(list);
        list = next;
    }
}

void FreeRequestHeader(ReqHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    // A new char* field in ReqHeaderInfo must be added here too, or it leaks. Absent headers are
    // null, which free ignores.
    char* fields[] = {info->uri,           info->accept,
                      info->connection,    info->content_type,
                      info->date,          info->expect,
                      info->from,          info->host,
                      info->last_modified, info->transfer_encoding,
                      info->user_agent};
    for (char* f : fields) {
        std::free(f);
    }
    FreeAdditionalHeaders(info->additional_headers);
    std::free(info);
}

void FreeResponseHeader(ResHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    char* fields[] = {info->accept_ranges,     info->connection, info->content_language,
                      info->content_type,      info->date,       info->last_modified,
                      info->transfer_encoding, info->server};
    for (char* f : fields) {
        std::free(f);
    }
    FreeAdditionalHeaders(info->additional_headers);
    std::free(info);
}

void FreeServerInfoList(stServer* list) {
    while (list != nullptr) {
        stServer* next = list->next;
        std::free(list->ip);
        std::free(list->interface_name);
        // Pairs with the new in AddServerInfo; the two strings above are malloc'ed.
        delete list;
        list = next;
    }
}

// The head is passed by value, so the caller's pointer dangles afterwards;
// GetAllConnectedDeviceInfo therefore resets its own to null.
void FreeRunningSession(stRunningSession* list) {
    while (list != nullptr) {
        stRunningSession* next = list->next;
        std::free(list->client_ip);
        std::free(list);
        list = next;
    }
}

bool ValidateServerCallbacks(const ServerAppCallbacks* callbacks) {
    // The null test comes first, so a failed DupServerCallbacks copy is rejected in
    // TCPServer::Start without being dereferenced.
    if (callbacks == nullptr || callbacks->notification_callback == nullptr ||
        callbacks->exception_callback == nullptr || callbacks->request_received == nullptr ||
        callbacks->payload_received == nullptr || callbacks->payload_sent == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Invalid params.");
        return false;
    }
    return true;
}

bool ValidateClientCallbacks(const ClientAppCallbacks* callbacks) {
    if (callbacks == nullptr || callbacks->exception_callback == nullptr ||
        callbacks->response_received == nullptr || callbacks->payload_received == nullptr ||
        callbacks->payload_sent == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Invalid params.");
        return false;
    }
    return true;
}

namespace {

// The tables hold only function pointers, so a flat assignment is a full copy and the caller's
// table need not outlive it.
template <typename Table>
Table* DupTable(const Table* table) {
    if (table == nullptr) {
        return nullptr;
    }
    Table* copy = static_cast<Table*>(std::malloc(sizeof(Table)));
    if (copy != nullptr) {
        *copy = *table;
    }
    return copy;
}

}  // namespace

ServerAppCallbacks* DupServerCallbacks(const ServerAppCallbacks*& callbacks) {
    return DupTable(callbacks);
}

ClientAppCallbacks* DupClientCallbacks(const ClientAppCallbacks*& callbacks) {
    return DupTable(callbacks);
}

void AddServerInfo(const int& server_id, const std::string& ip, const std::string& interface_name,
                   const int& port, stServer** list) {
    if (list == nullptr) {
        return;
    }
    stServer* node = new (std::nothrow) stServer();
    // The list stays unchanged, and the caller is told only through the log.
    if (node == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        return;
    }
    node->server_id = server_id;
    node->ip = utils::StringUtils::GetValue(ip);
    node->interface_name = utils::StringUtils::GetValue(interface_name);
    node->port = port;
    node->next = nullptr;
    // Points at the link to fill, not at a node: for an empty list that is *list itself, for A, B
    // it ends at B's next.
    stServer** tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
}

}  // namespace streaming
}  // namespace vrx_upnp
