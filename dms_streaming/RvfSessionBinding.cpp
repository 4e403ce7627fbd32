#include "dms_streaming/RvfSessionBinding.h"

#include "dms_streaming/StreamingServer.h"

namespace mediasharedevice {
namespace dms_streaming {

RvfSessionControl MakeRvfSessionControl(int server_id, int session_id) {
    RvfSessionControl control;
    control.server_id = server_id;
    control.session_id = session_id;
    control.session_exists = [server_id, session_id] {
        return StreamingServer::SessionExists(server_id, session_id);
    };
    control.expire_session = [server_id, session_id] {
        // The live response has no end of its own: without this the client
        // would keep an idle connection forever. Closed first: a stalled
        // client may still have a piece in flight, and that piece is the
        // session's buffer, released with the session.
        StreamingServer::EndSession(server_id, session_id);
    };
    return control;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
