/*
 * Walks a JPEG's marker segments from the start of the image, skipping each by its stored length,
 * until a frame header gives the height and width. Each length is checked against the bytes left
 * before it is used, so reads stay inside the buffer.
 */
#include "apps/mediahost/probe/JpegSize.h"

namespace mediahost {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
// The segment's length (2), precision (1), height (2), width (2).
constexpr size_t kFrameHeaderBytes = 7;

// These markers carry no length field; the walk must not take the two bytes after them for one.
bool Standalone(unsigned char m) {
    return m == 0x01 || m == kStartOfImage || (m >= 0xD0 && m <= 0xD7);
}

// SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool FrameHeader(unsigned char m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

}  // namespace

bool JpegSize::Read(const unsigned char* data, size_t size, int& width, int& height) {
    if (size < 2 || data[0] != kMarker || data[1] != kStartOfImage) {
        return false;
    }
    size_t at = 2;
    while (at < size) {
        if (data[at] != kMarker) {
            return false;
        }
        while (at < size && data[at] == kMarker) {
            ++at;  // fill bytes
        }
        if (at >= size) {
            return false;
        }
        unsigned char m = data[at++];
        if (Standalone(m)) {
            continue;
        }
        if (m == kEndOfImage || m == kStartOfScan || size - at < 2) {
            return false;
        }
        // The length is big-endian and counts its own two bytes: 0x00 0x11 is 17, of which 15 are
        // payload. A value below 2 is therefore malformed.
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        if (length < 2 || length > size - at) {
            return false;
        }
        if (FrameHeader(m)) {
            if (length < kFrameHeaderBytes) {
                return false;
            }
            // Offset 2 holds the precision. The format allows a height of 0, given later in the
            // file, but such a picture is refused here.
            height = (data[at + 3] << 8) | data[at + 4];
            width = (data[at + 5] << 8) | data[at + 6];
            return width > 0 && height > 0;
        }
        at += length;
    }
    return false;
}

}  // namespace mediahost
