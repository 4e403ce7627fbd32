/*
 * Converts between a map of named values and one length-prefixed message, keeping no state and
 * doing no I/O. A reader passes the bytes it has so far to ParseHead to learn the body's size,
 * then gives the complete body to ParseBody. Length applies the same number rules to the head and
 * to each field, and Format checks names with the parser's own ValidName, so what it writes parses
 * back.
 */
#include "apps/mediahost/catalog/ProbeMessage.h"

#include <charconv>
#include <cstring>

namespace mediahost {

// "0" passes, "05" and an empty range do not. A number too big for size_t is an error from
// from_chars, not a wrapped value; `out` is written only on success.
bool ProbeMessage::Length(const char* data, size_t size, size_t max, size_t& out) {
    if (size == 0 || (size > 1 && data[0] == '0')) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < '0' || data[i] > '9') {
            return false;
        }
    }
    size_t value = 0;
    std::from_chars_result r = std::from_chars(data, data + size, value);
    if (r.ec != std::errc() || r.ptr != data + size || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool ProbeMessage::ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) {
            return false;
        }
    }
    return true;
}

ProbeMessage::Result ProbeMessage::ParseHead(const char* data, size_t size, size_t& head_bytes,
                                             size_t& body_bytes) {
    size_t scan = size < kMaxHeadBytes ? size : kMaxHeadBytes;
    const void* newline = std::memchr(data, '\n', scan);
    if (newline == nullptr) {
        // "123" without a newline may still grow into a head, but kMaxHeadBytes bytes without one
        // cannot.
        return size < kMaxHeadBytes ? Result::kIncomplete : Result::kBad;
    }
    size_t digits = static_cast<size_t>(static_cast<const char*>(newline) - data);
    if (!Length(data, digits, kMaxBodyBytes, body_bytes)) {
        return Result::kBad;
    }
    head_bytes = digits + 1;
    return Result::kDone;
}

bool ProbeMessage::ParseBody(const std::string& body, Fields& fields) {
    fields.clear();
    if (body.size() > kMaxBodyBytes) {
        return false;
    }
    size_t at = 0;
    while (at < body.size()) {
        size_t space = body.find(' ', at);
        if (space == std::string::npos || space - at > kMaxNameBytes) {
            fields.clear();
            return false;
        }
        std::string name = body.substr(at, space - at);
        size_t newline = body.find('\n', space + 1);
        size_t length = 0;
        // The order matters: `newline` is checked before it is used, and the length is compared by
        // subtraction so that no sum can overflow. One byte must be left for the closing newline
        // before it is read. For "op 5\nframe\n" the newline is at 4, 6 bytes remain, the value
        // takes 5 and the last is the newline.
        if (!ValidName(name) || newline == std::string::npos ||
            !Length(body.data() + space + 1, newline - space - 1, kMaxBodyBytes, length) ||
            length > body.size() - newline - 1 || body.size() - newline - 1 - length < 1 ||
            body[newline + 1 + length] != '\n' || fields.size() >= kMaxFields ||
            fields.count(name) != 0) {
            fields.clear();
            return false;
        }
        fields[name] = body.substr(newline + 1, length);
        at = newline + 1 + length + 1;
    }
    return true;
}

std::string ProbeMessage::Format(const Fields& fields) {
    // Empty means failure without ambiguity, since even a map with no fields formats as "0\n".
    if (fields.size() > kMaxFields) {
        return std::string();
    }
    std::string body;
    for (const auto& f : fields) {
        if (!ValidName(f.first) || f.second.size() > kMaxBodyBytes) {
            return std::string();
        }
        body += f.first;
        body += ' ';
        body += std::to_string(f.second.size());
        body += '\n';
        body += f.second;
        body += '\n';
        if (body.size() > kMaxBodyBytes) {
            return std::string();
        }
    }
    return std::to_string(body.size()) + "\n" + body;
}

}  // namespace mediahost
