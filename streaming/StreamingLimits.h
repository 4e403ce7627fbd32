#ifndef VRX_STREAMING_STREAMINGLIMITS_H
#define VRX_STREAMING_STREAMINGLIMITS_H

#include <chrono>
#include <cstddef>

// The streaming layer's times, each named once. The code that enforces one
// names it; tests that wait on one name it too.
namespace vrx_upnp {
namespace streaming {

// Incoming session (IncomingSession). A connection that has not delivered
// a complete head within kHeadTimeout is closed without an answer. A
// request body that brings no byte for kBodyIdleTimeout (after the head,
// after "100 Continue", inside a chunk) ends the exchange as a closed
// socket does.
constexpr std::chrono::milliseconds kHeadTimeout{60 * 1000};
constexpr std::chrono::milliseconds kBodyIdleTimeout{60 * 1000};

// Lingering close (LingeringClose). After the final write the sending side
// is shut down at once (the FIN follows the last byte); what the peer still
// sends is read and dropped until it closes, for at most kLingerTimeout and
// kLingerMaxBytes, so that unread request bytes do not turn the answer into
// a reset (RFC 9112 section 9.6). A client that sent nothing after its
// request and said it closes needs none of it: its connection is closed at
// once instead.
constexpr std::chrono::milliseconds kLingerTimeout{2000};
constexpr std::size_t kLingerMaxBytes = 256 * 1024;

// Listening server (TCPServer). Pause before accepting again after an
// accept failed (for example with too many open files), so the loop
// neither spins nor gives up. While the listening thread serves a
// connection, the standby context sends it a ping every
// kListeningWatchPeriod; a ping still not run one period later means that
// a callback holds the thread, and the standby acceptor then takes the
// connections that come until the thread is back. So a slow callback there
// delays an accept by at most about two periods.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
constexpr std::chrono::milliseconds kListeningWatchPeriod{10};

// Client sessions (OutgoingSession, OutgoingSyncSession). A client session
// waiting kClientIdleTimeout on its peer (connecting, reading or writing)
// without any progress fails; a blocking Connect waits kSyncConnectWait for
// the connection to be made.
constexpr std::chrono::milliseconds kClientIdleTimeout{30 * 1000};
constexpr std::chrono::milliseconds kSyncConnectWait{5 * 1000};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
