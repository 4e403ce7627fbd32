#ifndef VRX_DMS_STREAMING_RVFRINGLAYOUT_H
#define VRX_DMS_STREAMING_RVFRINGLAYOUT_H

#include <cstdint>

// Layout of the live-recording ring file shared with the recorder: 90
// blocks of 37500 bytes; each block starts with a big-endian marker (1 =
// data not yet sent, 0 = empty or consumed) and a big-endian data length,
// followed by the data.

namespace mediasharedevice {
namespace dms_streaming {

constexpr long long kRvfBlockSize = 37500;
constexpr long long kRvfBlockCount = 90;
constexpr long long kRvfRingSize = kRvfBlockSize * kRvfBlockCount;  // 3375000
constexpr long long kRvfLastBlockOffset = kRvfRingSize - kRvfBlockSize;
constexpr long long kRvfMarkerSize = 4;
constexpr long long kRvfLengthOffset = 4;
constexpr long long kRvfDataOffset = 8;
constexpr long long kRvfMaxDataLength = kRvfBlockSize - kRvfDataOffset;

constexpr std::uint32_t kRvfMarkerEmpty = 0;
constexpr std::uint32_t kRvfMarkerFilled = 1;

// The initial fill is complete when the file reaches past block 2's marker
// and that marker reads 1.
constexpr long long kRvfInitialFillMarkerOffset = 2 * kRvfBlockSize;  // 75000
constexpr long long kRvfInitialFillMinSize = kRvfInitialFillMarkerOffset + 1;

inline std::uint32_t RvfDecodeU32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void RvfEncodeU32(std::uint32_t value, unsigned char* p) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
