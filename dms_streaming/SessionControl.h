#ifndef VRX_DMS_STREAMING_SESSIONCONTROL_H
#define VRX_DMS_STREAMING_SESSIONCONTROL_H

#include <functional>

namespace mediasharedevice {
namespace dms_streaming {

// What a session may ask of the registry that owns it, given at creation:
// no session reaches up to the registry itself. Every function may be
// empty (a session built in a test); a session that ends through one of
// them is destroyed by the registry once the call returns, or later.
struct SessionControl {
    int server_id = -1;
    int session_id = -1;
    // "Am I still wanted": true while the session is registered.
    std::function<bool()> session_exists;
    // "End me": the response is over (or failed); removes the session.
    std::function<void()> end_session;
    // The session was idle too long: its connection is closed first (a
    // piece still being written may be the session's own buffer), then it
    // is removed, later, on the registry's idle worker. Called on the idle
    // sweep's thread; never blocks; may outlive the session.
    std::function<void()> expire_session;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
