#ifndef VRX_STREAMING_CHUNKFRAMING_H
#define VRX_STREAMING_CHUNKFRAMING_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Frames `length` bytes in chunks of at most kChunkSize (RFC 7230 4.1),
// followed by the last chunk when `last`: a malloc'ed buffer (release with
// free) and its length in `written`, or null when it cannot be allocated.
VRX_API char* FrameChunkedPayload(const char* data, const unsigned int& length, const bool& last,
                                  unsigned int& written);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
