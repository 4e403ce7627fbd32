/*
 * Draws a square icon and packs it as a PNG in memory. Png paints scanlines into a buffer, wraps
 * them in a zlib stream of stored blocks, and has Chunk frame each part. Adler-32 covers the raw
 * scanlines, CRC-32 each chunk's type and data.
 */
#include "apps/mediahost/dlna/IconImage.h"

#include <cstdint>
#include <vector>

namespace mediahost {

namespace {

// A stored deflate block holds at most this many bytes (RFC 1951, 3.2.4).
constexpr size_t kMaxStoredBlock = 65535;

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            // The mask is all ones when the low bit is set and zero otherwise, so the polynomial
            // is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t Adler32(const std::string& data) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        // Reducing by 65521 keeps both sums within 16 bits. For "a", a = 1 + 97 = 98 and b = 98,
        // giving 0x00620062.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void PutBe32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
    // The length counts the data alone, while the CRC below also covers the four type characters.
    PutBe32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBe32(png, Crc32(body));
}

}  // namespace

std::string IconImage::Png(int size) {
    if (size < 1 || size > kMaxSize) {
        return std::string();
    }
    // Scanlines: filter byte 0, then RGB.
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0';
        for (int x = 0; x < size; ++x) {
            // Triangle pointing right, inside the middle half of the square.
            int left = size / 4, right = size * 3 / 4;
            // For size 16, left is 4 and right 12: column 4 has half 0 and fills rows 4 to 11,
            // column 11 has half 3 and fills rows 7 and 8.
            int half = (size / 2 - size / 4) * (x - left) / (right - left + 1);
            bool play = x >= left && x < right && y >= size / 4 + half && y < size * 3 / 4 - half;
            raw += static_cast<char>(play ? 0xFF : 0x1E);
            raw += static_cast<char>(play ? 0xFF : 0x5A);
            raw += static_cast<char>(play ? 0xFF : 0xA0);
        }
    }
    std::string z = "\x78\x01";  // zlib header: deflate, 32K window, no dictionary
    // Size 256 gives 256 * 769 = 196864 bytes, hence three full blocks and one of 259.
    for (size_t pos = 0; pos < raw.size() || pos == 0; pos += kMaxStoredBlock) {
        size_t n = std::min(kMaxStoredBlock, raw.size() - pos);
        bool last = pos + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        // The length is repeated as its complement: 259 is written 03 01 FC FE.
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
        if (last) {
            break;
        }
    }
    PutBe32(z, Adler32(raw));

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBe32(header, static_cast<uint32_t>(size));
    PutBe32(header, static_cast<uint32_t>(size));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", std::string());
    return png;
}

}  // namespace mediahost
