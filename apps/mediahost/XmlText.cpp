/*
 * Makes arbitrary bytes fit for XML text and attribute values. Escape walks the input once: markup
 * characters become entities, control characters that XML forbids are dropped, and bytes from 0x80
 * up go to Utf8Length, whose answer decides whether a whole sequence is copied or one byte is
 * replaced by U+FFFD.
 */
#include "XmlText.h"

namespace mediahost {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at `s[i]`, 0 if none (RFC 3629:
// shortest form, no surrogates, at most U+10FFFF).
size_t Utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned int cp = 0;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so that a sequence cut off by the end of the text is never read
    // past it.
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is below 0x800 and
    // so an overlong form.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    // U+FFFE and U+FFFF are not XML characters either.
    if (n == 3 && (cp == 0xFFFE || cp == 0xFFFF)) {
        return 0;
    }
    return n;
}

}  // namespace

std::string XmlText::Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                        out += static_cast<char>(c);
                    }
                    break;
            }
            ++i;
            continue;
        }
        size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is skipped, so the scan picks up again right after it: C3 41 gives
            // U+FFFD and then the letter A.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace mediahost
