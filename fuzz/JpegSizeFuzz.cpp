// Reads arbitrary bytes as a JPEG's frame header, as the probe helper does
// before it decodes a photo for its thumbnail: a size that is read is
// positive and within the 16 bits it is written in; reading stays inside
// the bytes (the sanitizers catch a read past them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "apps/mediahost/probe/JpegSize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = 0, height = 0;
    if (mediahost::JpegSize::Read(data, size, width, height) &&
        (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)) {
        std::abort();
    }
    return 0;
}
