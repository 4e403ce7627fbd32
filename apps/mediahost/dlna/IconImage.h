#ifndef VRX_APPS_MEDIAHOST_ICONIMAGE_H
#define VRX_APPS_MEDIAHOST_ICONIMAGE_H

#include <string>

namespace mediahost {

// The device icon drawn at run time: a "play" triangle on a coloured
// square, as a PNG file (RFC 2083) with uncompressed deflate blocks, so no
// image file or library is needed.
class IconImage {
  public:
    static constexpr int kMaxSize = 256;
    // PNG bytes of a `size` x `size` 24-bit picture; empty if `size` is out of range.
    static std::string Png(int size);
};

}  // namespace mediahost

#endif
