#ifndef VRX_NETWORK_LAYER_INTERFACEEVENTS_H
#define VRX_NETWORK_LAYER_INTERFACEEVENTS_H

#include <cstddef>

#include "utils/Export.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace network_layer {

// Tells a watching thread that the kernel's interfaces may have changed: a
// link came, went or changed its flags (up, running), or an IPv4 address was
// added or removed. It listens to the kernel's routing messages (rtnetlink,
// RTMGRP_LINK and RTMGRP_IPV4_IFADDR) and reads none of their content: the
// watcher rescans, so a lost or unexpected message costs one rescan, and
// when the kernel drops messages (a full receive queue) that too counts as
// a change. Between changes the watcher sleeps without a timeout.
//
// Open where the interfaces are to be watched: the socket belongs to the
// network namespace of the calling thread. It fails where rtnetlink may not
// be bound (an app sandbox may refuse it); the watcher then scans on a
// period of its own.
//
// Wait comes from one thread at a time; Wake from any thread between Open
// and Close.
class VRX_API InterfaceEvents : public utils::VRXUncopyable {
  public:
    enum class Result { kChanged, kWoken, kFailed };

    // Reading stops after this many messages in a row and reports the
    // change: one rescan follows any number of them, and a peer that
    // floods the socket cannot hold the watcher in the read loop.
    static constexpr std::size_t kMaxMessagesPerWait = 64;

    InterfaceEvents() = default;
    ~InterfaceEvents() override;  // Close

    // False (errno kept) when the socket or the wake descriptor cannot be
    // made; Wait then fails at once.
    bool Open();
    bool IsOpen() const { return socket_ >= 0; }
    void Close();

    // Blocks until a change arrives (the messages queued are consumed) or
    // Wake is called: kFailed when the socket fails (the watcher falls back
    // to scanning on a period). A Wake before a Wait makes that Wait return
    // at once; several before one Wait end only that one.
    Result Wait();
    void Wake();

  private:
    int socket_ = -1;
    int wake_ = -1;  // eventfd
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
