/*
 * Recognises MP3 data from its first bytes alone. One part measures a leading ID3v2 tag so that
 * the caller can step over it; the other computes the first frame's length from its header, jumps
 * that far and expects a matching header there. A chance sync pattern seldom passes both steps. No
 * state is kept between calls.
 */
#include "apps/mediahost/probe/Mp3Sniff.h"

#include <cstdint>

namespace mediahost {

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr unsigned char kFooterFlag = 0x10;
constexpr size_t kFooterBytes = 10;

// kbit/s by bitrate index 1-14 (ISO/IEC 11172-3, 13818-3).
constexpr int kMpeg1Rates[3][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};     // layer III
constexpr int kMpeg2Rates[2][14] = {
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};      // layers II, III
constexpr int kMpeg1SampleRates[3] = {44100, 48000, 32000};

// The fields two frames of one stream share: sync, version, layer, rate.
constexpr unsigned char kSameMask1 = 0xFE;
// Bitrate and padding are left out of the comparison, as both may change from frame to frame.
constexpr unsigned char kSameMask2 = 0x0C;

}  // namespace

size_t Mp3Sniff::TagBytes(const unsigned char* head, size_t size) {
    if (size < kTagHeadBytes || head[0] != 'I' || head[1] != 'D' || head[2] != '3' ||
        head[3] == 0xFF || head[4] == 0xFF) {
        return 0;
    }
    size_t body = 0;
    for (size_t i = 6; i < kTagHeadBytes; ++i) {
        if ((head[i] & 0x80) != 0) {
            return 0;
        }
        // Each size byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, so the tag takes
        // 267 bytes with its header.
        body = (body << 7) | head[i];
    }
    return kTagHeadBytes + body + ((head[5] & kFooterFlag) != 0 ? kFooterBytes : 0);
}

size_t Mp3Sniff::FrameLength(const unsigned char* d) {
    if (d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) {
        return 0;
    }
    int version = (d[1] >> 3) & 3;      // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    int layer = 4 - ((d[1] >> 1) & 3);  // 4: reserved
    int rate_index = d[2] >> 4;
    int sample_index = (d[2] >> 2) & 3;
    int padding = (d[2] >> 1) & 1;
    if (version == 1 || layer == 4 || rate_index == 0 || rate_index == 15 || sample_index == 3) {
        return 0;  // free format is left to FFmpeg's own probing
    }
    bool mpeg1 = version == 3;
    int64_t bitrate = 1000LL * (mpeg1 ? kMpeg1Rates[layer - 1][rate_index - 1]
                                      : kMpeg2Rates[layer == 1 ? 0 : 1][rate_index - 1]);
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    int64_t sample_rate = kMpeg1SampleRates[sample_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) {
        return static_cast<size_t>((12 * bitrate / sample_rate + padding) * 4);
    }
    // Layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with
    // padding.
    int64_t per_frame = layer == 3 && !mpeg1 ? 72 : 144;
    return static_cast<size_t>(per_frame * bitrate / sample_rate + padding);
}

bool Mp3Sniff::Frames(const unsigned char* data, size_t size) {
    if (size < kHeaderBytes) {
        return false;
    }
    size_t first = FrameLength(data);
    // Leaves room for the second header's four bytes; the size check above keeps the subtraction
    // from wrapping.
    if (first < kHeaderBytes || first > size - kHeaderBytes) {
        return false;
    }
    const unsigned char* next = data + first;
    return FrameLength(next) != 0 && (next[1] & kSameMask1) == (data[1] & kSameMask1) &&
           (next[2] & kSameMask2) == (data[2] & kSameMask2);
}

}  // namespace mediahost
