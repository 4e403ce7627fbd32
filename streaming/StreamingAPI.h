#ifndef VRX_STREAMING_STREAMINGAPI_H
#define VRX_STREAMING_STREAMINGAPI_H

// The exported API of the HTTP streaming layer (servers and clients). Each function
// obtains the streaming manager (creating it on demand), checks its
// arguments and forwards; results are the StreamingResult codes. No
// function throws.
//
// Ids: profile ids (one per successful StartServers) count from 100; server
// ids from 1000 across all profiles; the sessions of server S get S+1,
// S+2, ... in order of connection, up to INT_MAX, then again from 1,
// skipping ids still in use.
//
// Callbacks of ServerAppCallbacks run on the layer's worker threads (20,
// started by the first StartServers). A response head is registered with
// SendHTTPResponse from request_received (or from payload_received while a
// body is read) and is written when that callback returns; registered at
// any other time it is written at once. Payloads go out one after the
// other in the order they were sent; the next one is normally sent from
// payload_sent. The connection closes after the final write.
//
// A request body, of any method, reaches payload_received. A client that
// goes away, a body that brings no byte for 60 s and a body that turns out
// malformed after request_received all end the session with one
// exception_callback(SOCKET_CLOSED), after which nothing more of it is
// called; the malformed body is first answered 400 unless a response head
// was already registered.

#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "streaming/HeaderUtils.h"
#include "streaming/StreamingRecords.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Adds a reference to the manager. 0, or MANAGER_INIT_FAILED.
VRX_API int InitializeStreamingManager();
// Drops a reference; the last one stops the worker threads and every
// server and session and destroys the manager. Once it returns no callback
// runs any more. 0; MANAGER_TERMINATE_FAILED when called on a worker thread
// (from a callback), where it would have to join itself: nothing is done.
VRX_API int TerminateStreamingManager();

// Starts an HTTP server on `ip` (which must be the address of a known
// interface), or with a null `ip` on every active selected interface and
// later on each interface that comes up. `port` 0 binds an ephemeral port;
// a port in use is followed by the next of up to 100. Appends a node per
// started server to *servers (release with FreeServerInfoList) and sets
// *profile_id. 0 (also when no interface was active), STREAMING_FAILURE
// (threads), INVALID_PARAMS (null servers/profile_id, negative port,
// incomplete callbacks), NETWORK_INFO_NOT_FOUND, SERVER_START_FAILED.
// Servers that follow interfaces report themselves through
// exception_callback(server id, 0, NETWORK_ENABLED / NETWORK_DISABLED).
VRX_API int StartServers(const ServerAppCallbacks* callbacks, const char* ip, int port,
                         stServer** servers, int* profile_id);
// Removes the profile, stopping its servers and deleting their sessions
// (no callbacks). 0, SERVER_NOT_FOUND, INVALID_PARAMS (id below 1).
VRX_API int StopServers(int profile_id);
// One-node list describing the server (FreeServerInfoList), or null.
VRX_API stServer* GetConfiguredServers(int server_id);
// The address and port the server listens on, without the list: for a
// lookup per request. 0, SERVER_NOT_FOUND, INVALID_PARAMS (negative id),
// MANAGER_NOT_INITIALIZED.
VRX_API int GetServerAddress(int server_id, std::string& ip, int& port);
// 0 and the port of the profile's server listening on exactly `ip`;
// SERVER_NOT_FOUND; INVALID_PARAMS (null ip/port, profile id below 1).
VRX_API int GetStreamingServerPort(int profile_id, const char* ip, int* port);

// Closes and deletes the session without a callback. 0, SERVER_NOT_FOUND,
// INVALID_PARAMS (negative id).
VRX_API int StopServerTransfer(int server_id, int session_id);
// Registers the response head; `last` when no payload follows (the
// connection closes after it). A status 100 head makes the session read the
// request body afterwards. A head that cannot be formed is replaced by
// "HTTP/1.1 500 Internal Server Error" (final) and INVALID_PARAMS returned.
// 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND, STREAMING_FAILURE
// (session closing, a final write already registered, or a response head
// already on its way: a second one would be read as body).
VRX_API int SendHTTPResponse(int server_id, int session_id, const ResHeaderInfo* header, bool last);
// Queues a payload, framed in chunks when the head announced chunked coding
// (HTTP/1.1, whatever the request's method). Non-final buffers stay the caller's
// and must live until payload_sent; on success the layer owns the buffer
// of the final payload and frees it. On any non-zero result the caller
// keeps the buffer. A non-final empty payload only yields payload_sent(0).
// 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND, ALLOC_FAILED
// (the session is closed), STREAMING_FAILURE. With server_id 100
// (kClientServerId) the payload goes to the client session `session_id`
// (see StartClient); STREAMING_FAILURE there also before the request head
// and after the last payload.
VRX_API int SendHTTPPayload(int server_id, int session_id, void* data, unsigned int length,
                            bool last);
// Pacing a response by the client's reading, so that a client that stops
// reading holds no payload buffer of the application:
// GetSendRoom: 0 and in *bytes an estimate of what the connection's socket
// takes now without waiting (a payload of at most that size normally
// completes at once); 0 bytes while a write of the session is pending or
// the socket is full. The room shrinks as the socket fills; a caller sends
// pieces of at most the room and waits with NotifyWhenWritable while the
// room is 0 or below a small minimum (a few KiB at most: an idle socket's
// room may be as small as half of its send buffer, and a socket that can
// take bytes answers the wait at once), and so holds no piece while its
// client does not read.
// NotifyWhenWritable: one payload_sent(server_id, session_id, 0) once the
// socket can take more bytes; while a write of the session is pending, the
// payload_sent of that write is the notice and nothing more is arranged.
// A peer that goes away meanwhile is reported as ever (exception_callback).
// Both: 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND;
// NotifyWhenWritable also STREAMING_FAILURE once the session takes no more
// writes.
VRX_API int GetSendRoom(int server_id, int session_id, unsigned int* bytes);
// Queues `length` bytes of the open file `fd` from `offset` as a payload,
// sent by the kernel without a copy (sendfile), in order with the other
// payloads; `last` ends the body with it (the connection's FIN leaves with
// its last bytes, and no payload_sent follows). The first success of a
// session takes `fd` over: the layer closes it when the session ends (at
// the latest after the final write), so the caller must not close it;
// later file payloads of the session must name the same descriptor. On any
// non-zero result the caller keeps it. payload_sent reports the bytes
// sent: fewer than `length` when the file ended first (a last piece then
// ends the body short). Not for chunked answers. 0, INVALID_PARAMS
// (negative fd or offset, a chunked answer, another descriptor than the
// session's), SERVER_NOT_FOUND, SESSION_NOT_FOUND, STREAMING_FAILURE.
VRX_API int SendHTTPFilePayload(int server_id, int session_id, int fd, long long offset,
                                unsigned int length, bool last);
VRX_API int NotifyWhenWritable(int server_id, int session_id);
// The executor of the connection's I/O context, for an application that
// waits without holding the connection's worker: a timer or a handler
// started on it runs on that worker, never at the same time as a callback
// of the session (each context has one thread). Valid while the streaming
// manager lives. 0, INVALID_PARAMS (negative id, null executor),
// SERVER_NOT_FOUND, SESSION_NOT_FOUND (the session has ended),
// MANAGER_NOT_INITIALIZED.
VRX_API int GetSessionExecutor(int server_id, int session_id,
                               boost::asio::any_io_executor* executor);
// The address of the client of an incoming session, as text. 0,
// INVALID_PARAMS, MANAGER_NOT_INITIALIZED, SERVER_NOT_FOUND,
// SESSION_NOT_FOUND, STREAMING_FAILURE.
VRX_API int GetClientAddress(int server_id, int session_id, std::string& ip);
// 0 and a list (FreeRunningSession) of every client session (direction 1,
// the server's address), then every incoming session that has delivered
// its request (direction 0); STREAMING_FAILURE.
VRX_API int GetRunningSessionInfo(stRunningSession** list);

// Asynchronous client. Client ids count from 101 to 999, then from 101
// again, skipping ids in use; the blocking client shares them. Callbacks
// get the pseudo-server id 100 and the client id, run on the worker
// threads (never two of one session at once) and may come before
// StartClient returns.
//
// Connects to `ip`:`port` (a name is resolved, blocking). The exchange:
// SendHTTPRequest; for a GET or HEAD, or with an Expect header, the
// response is read at once, otherwise payload_sent(0) asks for the body,
// sent with SendHTTPPayload(100, client id, ...) from payload_sent, the
// last one with `last` (its buffer then passes to the layer; earlier
// ones must live until their payload_sent). A "100" answer comes as
// response_received(status 100, complete true) before the final one. The
// response head arrives in response_received and further body in
// payload_received (the receiver frees header and body); the last piece
// carries `complete`. The session then ends: when the whole response came
// with its head, exception_callback(SOCKET_CLOSED) follows. A failure ends
// it with exception_callback: SOCKET_CLOSED (4) for a connection that
// fails, resets, closes early or stays silent for 30 seconds, 6 for a
// response that cannot be parsed (also a head over 64 KiB), 8 when its
// record cannot be allocated. Every session is removed when it ends.
// 0, STREAMING_FAILURE (threads, no free id), INVALID_PARAMS (null ip or
// client_id, negative port, incomplete callbacks), INVALID_ADDRESS,
// CONNECT_FAILED, ALLOC_FAILED, MANAGER_NOT_INITIALIZED.
VRX_API int StartClient(const ClientAppCallbacks* callbacks, const char* ip, int port,
                        int* client_id);
// Registers the request head (written once connected). 0,
// STREAMING_FAILURE (cannot be formed: only GET, HEAD and POST; or a
// request was already sent), SESSION_NOT_FOUND, INVALID_PARAMS.
VRX_API int SendHTTPRequest(int client_id, const ReqHeaderInfo* header);
// Closes and removes a client session of either kind at any point, from
// any thread; no callback follows (a blocking call in progress fails).
// 0, INVALID_PARAMS.
VRX_API int StopClientTransfer(int client_id);

// Blocking client: each call returns when its socket operation is done;
// a peer silent for 30 seconds fails the call with SOCKET_IO_FAILED.
// Unknown ids give SESSION_NOT_FOUND, negative ids INVALID_PARAMS. The
// session stays until StopClientTransfer (or a parse failure).
//
// 0, STREAMING_FAILURE, ALLOC_FAILED, MANAGER_NOT_INITIALIZED.
VRX_API int StartSyncClient(int* client_id);
// Waits at most 5 seconds for the connection. 0, CONNECT_FAILED,
// INVALID_ADDRESS, INVALID_PARAMS (null ip, negative port).
VRX_API int ConnectSyncClient(int client_id, const char* ip, int port);
// 0, STREAMING_FAILURE (head cannot be formed), SOCKET_IO_FAILED.
VRX_API int SendSyncHTTPRequest(int client_id, const ReqHeaderInfo* header);
// The caller keeps `data`. 0, SOCKET_IO_FAILED, ALLOC_FAILED.
VRX_API int SendSyncHTTPPayload(int client_id, void* data, unsigned int length, bool last);
// Reads (8192 bytes at a time) until a response head is in: *header
// (FreeResponseHeader) and the body bytes that came with it (*body, free;
// null and 0 when none). A "100" head comes alone with `complete` true;
// call again for the final one. 0, SOCKET_IO_FAILED, PARSE_FAILED (also
// a head over 64 KiB; the session is removed), ALLOC_FAILED.
VRX_API int ReadHTTPHeader(int client_id, ResHeaderInfo** header, void** body, unsigned int& length,
                           bool& complete);
// One read of at most 8192 bytes: the body bytes it gave (*body, free) and
// whether the response is complete (then without reading). 0,
// SOCKET_IO_FAILED, PARSE_FAILED (the session is removed).
VRX_API int ReadHTTPData(int client_id, void** body, unsigned int& length, bool& complete);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
