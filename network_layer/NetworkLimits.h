#ifndef VRX_NETWORK_LAYER_NETWORKLIMITS_H
#define VRX_NETWORK_LAYER_NETWORKLIMITS_H

#include <chrono>
#include <cstddef>

// The network layer's times and byte limits, each named once. The code that enforces one
// names it; tests that wait on one name it too.
namespace vrx_upnp {
namespace network_layer {

// Interface monitor (NetworkInterface): where the kernel's change reports
// cannot be had the interface table is scanned this often (otherwise on
// each report), and an address change is reported this long after it was
// seen, once the interface has settled.
constexpr std::chrono::milliseconds kScanInterval{1000};
constexpr std::chrono::milliseconds kIpChangeDelay{500};

// Listening TCP server (TCPServer): pause before accepting again after a
// transient accept error (too many open files).
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Incoming TCP session (IncomingTCPSession). A connection that has not
// delivered a complete request by kIncomingRequestTimeout is closed without
// an answer. A dispatched request its listener has not answered by
// kAnswerTimeout gets a 500 and the handle goes stale; longer than the SOAP
// action deadline (30 s), which answers such requests itself. An answer the
// peer gives no room for within kWriteTimeout is dropped, its memory
// released and the connection closed (a synchronous answer fails with
// 2004): a peer that stops reading holds nothing for good. After a refusal
// sent while the request was still arriving, input is read and discarded
// for at most kLingerTimeout before the close, so that the refusal is not
// lost to a reset (RFC 7230 6.6).
constexpr std::chrono::milliseconds kIncomingRequestTimeout{60000};
constexpr std::chrono::milliseconds kAnswerTimeout{45000};
constexpr std::chrono::milliseconds kWriteTimeout{30000};
constexpr std::chrono::milliseconds kLingerTimeout{2000};

// Outgoing session (OutgoingSession). An asynchronous request not answered
// by kOutgoingRequestTimeout is stopped, as if the connection had failed: a
// peer that accepts and never answers must not hold a session and its
// socket for good. kSyncRequestTimeout limits a blocking request
// (SendSyncTCPPacket), connect to answer: its own timer on the caller's
// event loop, so it holds on any thread, the timer service's included.
constexpr std::chrono::milliseconds kOutgoingRequestTimeout{30000};
constexpr std::chrono::milliseconds kSyncRequestTimeout{30000};

// Read buffer of a TCP session, incoming (IncomingTCPSession) and outgoing
// (OutgoingSession).
constexpr std::size_t kTcpReceiveBufferSize = 8192;
// Longest request head an incoming session accepts, its empty line
// included; a longer one is answered 431.
constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;
// Body limit of a TCP registration that names none, and of requests that
// match no registration: the largest body a listener of ours takes (a SOAP
// action). A longer body is answered 413 before it is read.
constexpr std::size_t kDefaultMaxRequestBodyBytes = 64 * 1024;
// Longest response head, and largest whole response, an outgoing session
// accepts; a longer one counts as unparsable.
constexpr std::size_t kMaxResponseHeadBytes = 64 * 1024;
constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;

// Receive buffer of the UDP and multicast servers. One receive fills at
// most kMaxDatagramBytes, so the data is always followed by a zero byte;
// longer datagrams are cut.
constexpr std::size_t kDatagramBufferSize = 8192;
constexpr std::size_t kMaxDatagramBytes = kDatagramBufferSize - 1;
// A request spanning datagrams of one sender (DatagramRequestAssembler) is
// dropped once it grows past this.
constexpr std::size_t kMaxDatagramRequestBytes = 64 * 1024;

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
