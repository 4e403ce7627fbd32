#ifndef VRX_DMS_STREAMING_SESSIONCONTROL_H
#define VRX_DMS_STREAMING_SESSIONCONTROL_H

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// What a session may ask of the registry that owns it, given at creation:
// no session reaches up to the registry itself. Every function may be
// empty (a session built in a test); a session that ends through one of
// them is destroyed by the registry once the call returns, or later.
struct VRX_API SessionControl {
    int server_id = -1;
    int session_id = -1;
    // "End me": the response is over (or failed); removes the session.
    std::function<void()> end_session;
    // The session was idle too long: its connection is closed first (a
    // piece still being written may be the session's own buffer), then it
    // is removed, later, on the registry's idle worker. Called on the idle
    // sweep's thread; never blocks; may outlive the session.
    std::function<void()> expire_session;
    // The executor of the session's connection (empty once the connection
    // has gone): a session that waits sets a timer there rather than
    // sleeping on the connection's worker.
    std::function<boost::asio::any_io_executor()> executor;
    // "Go on": calls the session's SendResponse again, as when its last
    // piece has been written. Looked up in the registry, so a session that
    // has ended is not called (and stays alive for the call otherwise).
    // Called from a completion on the connection's executor.
    std::function<void()> resume_session;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
