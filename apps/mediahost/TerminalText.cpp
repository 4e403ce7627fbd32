/*
 * Makes text fit to print on a terminal: printable ASCII and well-formed UTF-8 pass unchanged,
 * control characters and broken bytes become \xNN.
 */
#include "apps/mediahost/TerminalText.h"

#include <cstdio>

namespace mediahost {

namespace {

void Escape(unsigned char c, std::string& out) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

// Length of the well-formed UTF-8 sequence at `at` (RFC 3629), 0 if none.
size_t Utf8Length(const std::string& s, size_t at) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    size_t length = 0;
    // Bounds of the second byte alone. The lead bytes below narrow them to shut out overlong
    // forms, surrogates and values above U+10FFFF; later bytes use the full range.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (at + length > s.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(s[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        size_t length = c >= 0x80 ? Utf8Length(text, at) : 0;
        // U+0080..U+009F are C1 controls: CSI (U+009B) starts a sequence.
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        // A broken sequence is escaped one byte at a time, so decoding resumes at the next byte:
        // ff 41 gives "\xffA". A C1 control is well-formed and is escaped as a pair: c2 9b gives
        // "\xc2\x9b".
        if (length == 0 || c1) {
            for (size_t i = 0; i < (c1 ? 2 : 1); ++i) {
                Escape(static_cast<unsigned char>(text[at + i]), out);
            }
            at += c1 ? 2 : 1;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

}  // namespace mediahost
