// Reads arbitrary bytes as the start of a media file, as the probe helper
// does before it picks a demuxer: the ID3v2 tag's length, then the bytes
// as frames. A tag that is found is at least its header; reading frames
// stays inside the bytes (the sanitizers catch a read past them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "apps/mediahost/probe/Mp3Sniff.h"

using mediahost::Mp3Sniff;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t tag = Mp3Sniff::TagBytes(data, size);
    if (tag != 0 && tag < Mp3Sniff::kTagHeadBytes) {
        std::abort();
    }
    Mp3Sniff::Frames(data, size);
    if (tag != 0 && tag < size) {
        Mp3Sniff::Frames(data + tag, size - tag);
    }
    return 0;
}
