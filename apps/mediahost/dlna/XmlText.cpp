/*
 * Converts text to and from its escaped XML form, byte by byte, with UTF-8 checked or produced on
 * the way. Escape measures each non-ASCII sequence with Utf8Length and replaces what fails;
 * Unescape parses numeric references with CharReference and encodes them with AppendUtf8. The two
 * are not exact inverses, because Escape drops or replaces characters that XML cannot carry.
 */
#include "apps/mediahost/dlna/XmlText.h"

#include <cstdint>

namespace mediahost {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kMaxEntityName = 10;                 // "#x10FFFF" and the named ones fit
// Enough for 1114111, the highest code point in decimal, and small enough that seven hex digits
// (at most 0xFFFFFFF) cannot overflow 32 bits.
constexpr size_t kMaxReferenceDigits = 7;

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
        // A continuation byte without a lead (80 to BF), C0 and C1, which could only begin
        // overlong forms, and F5 upwards end here.
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused as overlong, ED A0 80 to the surrogate D800. Two-byte
    // forms need no check, as a lead of C2 already means at least 0x80.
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

// Appends code point `cp` as UTF-8; false for values XML does not allow.
bool AppendUtf8(uint32_t cp, std::string& out) {
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    // Nothing has been appended at this point, so the caller can still copy the reference as
    // written.
    if (!allowed) {
        return false;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits go into the lead byte, the lower six into the
        // continuation byte.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
}

// A character reference body ("#65", "#x41"), strictly: digits only.
bool CharReference(const std::string& body, uint32_t& cp) {
    // The caller has checked that body starts with '#'. A bare "#x" is not taken as hex and then
    // fails on 'x' as a decimal digit.
    bool hex = body.size() > 2 && (body[1] == 'x');
    size_t start = hex ? 2 : 1;
    if (body.size() <= start || body.size() - start > kMaxReferenceDigits) {
        return false;
    }
    cp = 0;
    for (size_t i = start; i < body.size(); ++i) {
        char c = body[i];
        int digit = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0) {
            return false;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace

// Works in one pass and never reads its own output again, so an escaped ampersand followed by
// "lt;" yields the text of a reference, not a less-than sign.
std::string XmlText::Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        size_t semi = text.find(';', i + 1);
        if (semi == std::string::npos || semi - i - 1 > kMaxEntityName) {
            out += text[i++];
            continue;
        }
        std::string name = text.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        if (name == "amp") {
            out += '&';
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.empty() || name[0] != '#' || !CharReference(name, cp) ||
                   !AppendUtf8(cp, out)) {
            // Only the ampersand is copied and scanning resumes right after it, so a reference
            // further on still resolves: "a&b&gt;" becomes "a&b>".
            out += text[i++];
            continue;
        }
        i = semi + 1;
    }
    return out;
}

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
                    // Other control characters below 0x20 vanish without a replacement; 0x7F
                    // passes, as XML 1.0 allows it.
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
            // One replacement for one bad byte, then reading resumes at the next: C3 28 gives
            // U+FFFD and "(", so no valid character after the fault is lost.
            out += kReplacement;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace mediahost
