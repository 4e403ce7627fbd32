#ifndef VRX_STREAMING_STREAMINGAPI_H
#define VRX_STREAMING_STREAMINGAPI_H

// The exported server-side API of the HTTP streaming layer. Each function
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

#include "streaming/HeaderUtils.h"
#include "streaming/StreamingRecords.h"
#include "streaming/StreamingTypes.h"

namespace vrx_upnp {
namespace streaming {

// Adds a reference to the manager. 0, or MANAGER_INIT_FAILED.
int InitializeStreamingManager();
// Drops a reference; the last one stops the worker threads and every
// server and session and destroys the manager. Once it returns no callback
// runs any more. 0; MANAGER_TERMINATE_FAILED when called on a worker thread
// (from a callback), where it would have to join itself: nothing is done.
int TerminateStreamingManager();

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
int StartServers(const ServerAppCallbacks* callbacks, const char* ip, int port, stServer** servers,
                 int* profile_id);
// Removes the profile, stopping its servers and deleting their sessions
// (no callbacks). 0, SERVER_NOT_FOUND, INVALID_PARAMS (id below 1).
int StopServers(int profile_id);
// One-node list describing the server (FreeServerInfoList), or null.
stServer* GetConfiguredServers(int server_id);
// 0 and the port of the profile's server listening on exactly `ip`;
// SERVER_NOT_FOUND; INVALID_PARAMS (null ip/port, profile id below 1).
int GetStreamingServerPort(int profile_id, const char* ip, int* port);

// Closes and deletes the session without a callback. 0, SERVER_NOT_FOUND,
// INVALID_PARAMS (negative id).
int StopServerTransfer(int server_id, int session_id);
// Registers the response head; `last` when no payload follows (the
// connection closes after it). A status 100 head makes the session read the
// request body afterwards. A head that cannot be formed is replaced by
// "HTTP/1.1 500 Internal Server Error" (final) and INVALID_PARAMS returned.
// 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND, STREAMING_FAILURE
// (session closing, a final write already registered, or a response head
// already on its way: a second one would be read as body).
int SendHTTPResponse(int server_id, int session_id, const ResHeaderInfo* header, bool last);
// Queues a payload, framed in chunks when the head announced chunked coding
// (HTTP/1.1, whatever the request's method). Non-final buffers stay the caller's
// and must live until payload_sent; on success the layer owns the buffer
// of the final payload and frees it. On any non-zero result the caller
// keeps the buffer. A non-final empty payload only yields payload_sent(0).
// 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND (also for the
// client pseudo-server id 100: this build has no client sessions),
// ALLOC_FAILED (the session is closed), STREAMING_FAILURE.
int SendHTTPPayload(int server_id, int session_id, void* data, unsigned int length, bool last);
// Pacing a response by the client's reading, so that a client that stops
// reading holds no payload buffer of the application:
// GetSendRoom: 0 and in *bytes an estimate of what the connection's socket
// takes now without waiting (a payload of at most that size normally
// completes at once); 0 bytes while a write of the session is pending or
// the socket is full.
// NotifyWhenWritable: one payload_sent(server_id, session_id, 0) once the
// socket can take more bytes; while a write of the session is pending, the
// payload_sent of that write is the notice and nothing more is arranged.
// A peer that goes away meanwhile is reported as ever (exception_callback).
// Both: 0, INVALID_PARAMS, SERVER_NOT_FOUND, SESSION_NOT_FOUND;
// NotifyWhenWritable also STREAMING_FAILURE once the session takes no more
// writes.
int GetSendRoom(int server_id, int session_id, unsigned int* bytes);
int NotifyWhenWritable(int server_id, int session_id);
// 0 and a list (FreeRunningSession) of every incoming session that has
// delivered its request (direction 0); STREAMING_FAILURE.
int GetRunningSessionInfo(stRunningSession** list);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
