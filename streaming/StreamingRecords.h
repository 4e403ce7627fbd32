#ifndef VRX_STREAMING_STREAMINGRECORDS_H
#define VRX_STREAMING_STREAMINGRECORDS_H

// Life cycle of the plain records of streaming/StreamingTypes.h: set-up,
// release, validation and copies. Every Free* accepts null and releases
// every string the record holds.

#include <string>

#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Request type HTTP_UNKNOWN, every other field 0 or null. Null is ignored.
VRX_API void InitializeRequestHeaderInfo(ReqHeaderInfo* info);
// Every field 0 or null (so HTTP/1.0). Null is ignored.
VRX_API void InitializeResponseInfo(ResHeaderInfo* info);

// free() of a non-null pointer.
VRX_API void Free(void* p);
VRX_API void FreeAdditionalHeaders(stArgument* list);
VRX_API void FreeRequestHeader(ReqHeaderInfo* info);
VRX_API void FreeResponseHeader(ResHeaderInfo* info);
VRX_API void FreeServerInfoList(stServer* list);
VRX_API void FreeRunningSession(stRunningSession* list);

// True when all five (four) callbacks are set; otherwise logs "Invalid
// params." and returns false.
VRX_API bool ValidateServerCallbacks(const ServerAppCallbacks* callbacks);
VRX_API bool ValidateClientCallbacks(const ClientAppCallbacks* callbacks);

// malloc'ed copies of the tables (release with free), or null for a null
// table or when memory runs out.
VRX_API ServerAppCallbacks* DupServerCallbacks(const ServerAppCallbacks*& callbacks);
VRX_API ClientAppCallbacks* DupClientCallbacks(const ClientAppCallbacks*& callbacks);

// Appends a new node (strings copied; a failed copy leaves the field null)
// at the end of *list, or makes it the head of an empty list. Null `list`
// is ignored.
VRX_API void AddServerInfo(const int& server_id, const std::string& ip,
                           const std::string& interface_name, const int& port, stServer** list);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
