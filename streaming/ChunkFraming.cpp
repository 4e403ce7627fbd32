/*
 * Turns a payload into HTTP chunked framing within a single allocation, sized beforehand by
 * CalculateChunkedBufferLength. That size must cover all that the loop and the closing chunk
 * write, as nothing is checked while copying.
 */
#include "streaming/ChunkFraming.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "streaming/HeaderUtils.h"

namespace vrx_upnp {
namespace streaming {

char* FrameChunkedPayload(const char* data, const unsigned int& length, const bool& last,
                          unsigned int& written) {
    written = 0;
    const unsigned int needed = CalculateChunkedBufferLength(length, last);
    char* frame = needed == 0 ? nullptr : static_cast<char*>(std::malloc(needed));
    if (frame == nullptr) {
        return nullptr;
    }
    // `written` is both the write position and the running total that FormChunkedPacket advances.
    // If kChunkSize were 10, a length of 25 would give pieces of 10, 10 and 5.
    for (unsigned int offset = 0; offset < length;) {
        const unsigned int piece = std::min(kChunkSize, length - offset);
        FormChunkedPacket(frame + written, data + offset, piece, written);
        offset += piece;
    }
    if (last) {
        std::memcpy(frame + written, kLastChunk, kLastChunkLength);
        written += kLastChunkLength;
    }
    return frame;
}

}  // namespace streaming
}  // namespace vrx_upnp
