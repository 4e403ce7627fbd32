#ifndef VRX_DMS_STREAMING_DMSSTREAMINGAPI_H
#define VRX_DMS_STREAMING_DMSSTREAMINGAPI_H

#include "dms_streaming/DmsTypes.h"
#include "utils/Export.h"

// The media service's plain-function interface, used by the host bridge
// and by host programs. Start, stop and listener changes are made by one
// host thread while no request is in flight; the callbacks run on the
// service's threads and must be callable from any thread.

namespace mediasharedevice {
namespace dms_streaming {

// The host's answers about requests and uploads. The caller keeps the
// table alive while it is set.
struct VRX_API DmsHttpRequestCallbacks {
    // Path of the request ("/" first); a malloc'ed record (strings
    // malloc'ed too; the service frees them) or null when not served.
    dmsitem* (*fnDmsControlCallback)(char const* path);
    void (*fnFileReceiveCompleted)(char const* uri, char const* location);
    void (*fnFileReceiveFailed)(char const* uri, char const* location);
    void (*fnReceiveProgressUpdated)(char const* uri, char const* location, long long received,
                                     long long total);
};

// The host's live-recording notices.
struct VRX_API DmsRvfSessionCallbacks {
    void (*fnRvfSessionCreated)();
    void (*fnRvfSessionClosed)();
};

// Creates the service and starts it on port 12345 on every active
// selected interface. 0, or 1 (the instance then exists all the same).
VRX_API int StartStreamingServer();
// 0, or the streaming layer's code (nothing is released then). Waits for
// calls into the host's tables still running, so it must not be called
// from inside one; once it returns, the tables are called no more.
VRX_API int StopStreamingServer();
// The port bound on `ip`. 1 if not started; 2007 for a null `ip` (`*port`
// 0); else the streaming layer's result. Negative ports are given as 0.
VRX_API int GetStreamingPort(char const* ip, int* port);
// Announces an upload target; `uri` begins with '/'. 0, or 1.
VRX_API int SetDownloadUri(char const* uri, char const* location, long long size);
// Ignored before StartStreamingServer.
VRX_API void SetRequestReceivedListener(DmsHttpRequestCallbacks* table);
// Null stops the notices. Always 0.
VRX_API int SetRvfSessionListener(DmsRvfSessionCallbacks* table);
// 1 while a live-recording session exists, else 0.
VRX_API int DoesRvfSessionExist();
VRX_API void OnStartRecording();
VRX_API void OnStopRecording();

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
