#ifndef VRX_JNI_HTTPREQUESTCALLBACKADAPTER_H
#define VRX_JNI_HTTPREQUESTCALLBACKADAPTER_H

#include "dms_streaming/DmsStreamingApi.h"
#include "dms_streaming/DmsTypes.h"
#include "utils/Export.h"

// The media service's host callbacks, forwarded to the static methods of
// "com/zel/android/tessaryn/dms/DmsStreaming". Each runs on the calling
// service thread, attached to the virtual machine for the call. A missing
// class or method, or an exception the Java method throws (described and
// cleared, so the thread's next JNI call is not poisoned), makes the call
// fail: the request callback then answers null (the client gets 404).
namespace Tessaryn {

// The request path as a Java string; the record from the host's DMSItem
// (the service takes it over), or null.
VRX_API mediasharedevice::dms_streaming::dmsitem* JniDmsHttpRequestCallback(char const* path);
VRX_API void JniDmsFileReceiveCompleted(char const* uri, char const* location);
VRX_API void JniDmsFileReceiveFailed(char const* uri, char const* location);
VRX_API void JniDmsReceiveProgressUpdated(char const* uri, char const* location, long long received,
                                          long long total);
VRX_API void JniDmsRvfSessionCreated();
VRX_API void JniDmsRvfSessionClosed();

// The two tables handed to the service; they live for the whole process.
VRX_API extern mediasharedevice::dms_streaming::DmsHttpRequestCallbacks g_http_request_callbacks;
VRX_API extern mediasharedevice::dms_streaming::DmsRvfSessionCallbacks g_rvf_callbacks;

}  // namespace Tessaryn

#endif
