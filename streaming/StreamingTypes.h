#ifndef VRX_STREAMING_STREAMINGTYPES_H
#define VRX_STREAMING_STREAMINGTYPES_H

// Records, callback tables and result codes exchanged between the HTTP
// streaming layer and the application that uses it.
//
// Ownership: every char* in these records is a NUL-terminated malloc'ed
// string or null (null = header absent). Records are malloc'ed and released
// with the Free* functions of streaming/StreamingRecords.h, except stServer
// nodes, which are created with new and released by FreeServerInfoList.

#include <cstdint>

#include "utils/Export.h"
#include "utils/HTTPStatus.h"

namespace vrx_upnp {
namespace streaming {

using utils::HTTPRequest;

enum HTTPVersion : int {
    HTTP_1_0 = 0,
    HTTP_1_1 = 1,
};

// One additional header, a node of a singly linked list.
struct VRX_API stArgument {
    char* name;
    char* value;  // null when the header's value was empty
    stArgument* next;
};

// A parsed or to-be-sent request head.
struct VRX_API ReqHeaderInfo {
    HTTPRequest request_type;  // HTTP_UNKNOWN (7) when unknown
    char* uri;
    HTTPVersion version;
    char* accept;
    char* connection;
    int64_t content_length;  // 0 when absent
    char* content_type;
    char* date;
    char* expect;
    char* from;
    char* host;
    char* last_modified;
    char* transfer_encoding;
    char* user_agent;
    stArgument* additional_headers;  // every other header, in order of arrival
};

// A response head.
struct VRX_API ResHeaderInfo {
    HTTPVersion version;  // HTTP_1_0 after initialisation
    uint32_t status_code;
    char* accept_ranges;
    char* connection;
    char* content_language;
    int64_t content_length;  // no Content-Length line when 0 or chunked
    char* content_type;
    char* date;
    char* last_modified;
    char* transfer_encoding;
    char* server;
    stArgument* additional_headers;
};

// Code of notification_callback; only CONNECTION_ESTABLISHED is sent.
enum errorcodes {
    CONNECTION_ESTABLISHED = 0,
};

// Code of exception_callback; the server side sends 0, 4 and 9.
enum HTTPException {
    NETWORK_DISABLED = 0,  // with session id 0: server stopped, its interface went away
    SEND_FAILED = 1,
    RECEIVE_FAILED = 2,
    TIMEOUT = 3,
    SOCKET_CLOSED = 4,  // the session failed and is gone
    NETWORK_CHANGED = 5,
    NETWORK_ENABLED = 9,  // with session id 0: server started on an interface that came up
};

// The application's callbacks for one server configuration. All five must be
// set. Every callback gets (server id, session id) first and runs on one of
// the layer's worker threads; it must not call TerminateStreamingManager.
struct VRX_API ServerAppCallbacks {
    // A connection was accepted; its session is about to read the request.
    void (*notification_callback)(int server_id, int session_id, errorcodes code);
    // SOCKET_CLOSED: the session failed and is gone. With session id 0:
    // NETWORK_DISABLED / NETWORK_ENABLED for server `server_id`.
    void (*exception_callback)(int server_id, int session_id, HTTPException code);
    // The request head arrived, with the body bytes that came with it (null
    // and 0 when none); `complete` when the whole request is in. The
    // receiver owns `header` (FreeRequestHeader) and `body` (free). A
    // response head is registered from here (SendHTTPResponse).
    void (*request_received)(int server_id, int session_id, ReqHeaderInfo* header, void* body,
                             unsigned int length, bool complete);
    // A further slice of request body; the receiver owns `body` (free).
    void (*payload_received)(int server_id, int session_id, void* body, unsigned int length,
                             bool complete);
    // The response head (bytes 0) or a non-final payload (bytes written,
    // chunk framing included) is on the wire; the next payload is sent from
    // here. Nothing follows the final write but the close.
    void (*payload_sent)(int server_id, int session_id, unsigned int bytes);
};

// Callbacks of outgoing client sessions (client pseudo-server id first).
struct VRX_API ClientAppCallbacks {
    void (*exception_callback)(int server_id, int session_id, HTTPException code);
    void (*response_received)(int server_id, int session_id, ResHeaderInfo* header, void* body,
                              unsigned int length, bool complete);
    void (*payload_received)(int server_id, int session_id, void* body, unsigned int length,
                             bool complete);
    void (*payload_sent)(int server_id, int session_id, unsigned int bytes);
};

// One started server, a node of a singly linked list (created with new).
struct VRX_API stServer {
    int server_id;
    char* ip;  // the address listened on
    char* interface_name;
    int port;  // the port actually bound
    stServer* next;
};

// One running session, a node of a singly linked list.
struct VRX_API stRunningSession {
    char* client_ip;  // the peer's address
    int direction;    // 1 outgoing (client side), 0 incoming
    stRunningSession* next;
};

// Result codes of the streaming layer.
enum StreamingResult {
    STREAMING_SUCCESS = 0,
    STREAMING_FAILURE = 1,
    MANAGER_NOT_INITIALIZED = 1000,
    MANAGER_INIT_FAILED = 1001,
    MANAGER_TERMINATE_FAILED = 1002,
    INVALID_PARAMS = 1003,
    INVALID_CALLBACKS = 1004,
    NETWORK_INFO_NOT_FOUND = 1005,
    CONNECT_FAILED = 1006,
    SERVER_START_FAILED = 1007,
    INVALID_ADDRESS = 1009,
    SERVER_NOT_FOUND = 1010,
    SESSION_NOT_FOUND = 1011,
    ALLOC_FAILED = 1012,
    SOCKET_IO_FAILED = 2004,
    PARSE_FAILED = 2009,
};

// Interface name of a configuration that follows every selected interface.
constexpr const char* kAllInterfaces = "ALL_INTERFACES";
// Pseudo-server id that addresses client sessions.
constexpr int kClientServerId = 100;

}  // namespace streaming
}  // namespace vrx_upnp

#endif
