#ifndef VRX_APPS_MEDIAHOST_MP3SNIFF_H
#define VRX_APPS_MEDIAHOST_MP3SNIFF_H

#include <cstddef>

namespace mediahost {

// Whether a file's first bytes are plainly MP3: an optional ID3v2 tag, then
// two MPEG audio frame headers in a row that agree. FFmpeg's own format
// probing runs every demuxer's test over a buffer it grows until the tag
// (often holding a cover picture) is behind it; a file that passes here is
// opened with the MP3 demuxer directly, any other the usual way. Pure
// functions over bytes read by the caller.
class Mp3Sniff {
  public:
    // The ID3v2 header: "ID3", version, flags, four syncsafe size bytes.
    static constexpr size_t kTagHeadBytes = 10;
    // Room for two frames of the largest kind (MPEG-2.5 layer II at
    // 160 kbit/s and 8 kHz: 2881 bytes) and the second one's header.
    static constexpr size_t kFrameBytes = 4096;

    // The bytes of the ID3v2 tag at the start of `head` (header, body and
    // footer), 0 when there is none or the header is malformed.
    static size_t TagBytes(const unsigned char* head, size_t size);
    // Whether `data` starts with two consecutive MPEG audio frame headers
    // of the same version, layer and sample rate.
    static bool Frames(const unsigned char* data, size_t size);

  private:
    // The length of the frame whose header starts `data` (4 bytes), 0 when
    // it is no valid header.
    static size_t FrameLength(const unsigned char* data);
};

}  // namespace mediahost

#endif
