#ifndef VRX_APPS_MEDIAHOST_JPEGSIZE_H
#define VRX_APPS_MEDIAHOST_JPEGSIZE_H

#include <cstddef>

namespace mediahost {

// A JPEG's picture size from its frame header (the first SOFn marker
// segment, ITU-T T.81 B.2.2), read before it is decoded so that a large
// photo can be decoded at a reduced size for its thumbnail. A pure
// function over the file's bytes.
class JpegSize {
  public:
    // False when `data` is no JPEG or ends before a frame header.
    static bool Read(const unsigned char* data, size_t size, int& width, int& height);
};

}  // namespace mediahost

#endif
