#include "utils/HTTPParser.h"

#include <charconv>
#include <cstring>
#include <new>
#include <system_error>

#include "utils/Log.h"
#include "utils/StringUtils.h"

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

namespace {

constexpr const char kCrlf[] = "\r\n";
constexpr const char kEndOfHead[] = "\r\n\r\n";
constexpr unsigned int kEndOfHeadLength = 4;
constexpr unsigned int kCrlfLength = 2;
constexpr const char kStatusLinePrefix[] = "HTTP/";
constexpr std::size_t kStatusLinePrefixLength = 5;
// The log line holds at most 511 characters anyway; the slice is not
// NUL-terminated, so its text is always printed with a bound.
constexpr int kMaxLoggedSliceBytes = 511;
constexpr uint64_t kMaxChunkSize = 0xFFFFFFFFu;

// Whole-field conversions: an optional sign, decimal digits, nothing else,
// in range. `allow_minus` false refuses a minus sign outright so that a
// negative value can never wrap into a huge unsigned one.
template <typename T>
bool ToNumber(const std::string& text, bool allow_minus, T& out) {
    const char* begin = text.data();
    const char* const end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return false;
        }
    } else if (begin != end && *begin == '-' && !allow_minus) {
        return false;
    }
    if (begin == end) {
        return false;
    }
    T value{};
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    out = value;
    return true;
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a chunk size the way strtol(text, 16) does (leading blanks, a sign,
// a "0x" prefix; stops at the first non-hex byte, so extensions after ";"
// are ignored and text without digits is 0), but bounded by `length` and
// range checked: false for a negative value or one above 32 bits.
bool ReadChunkSize(const char* text, std::size_t length, uint32_t& out) {
    std::size_t i = 0;
    while (i < length && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    for (; i < length && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
        if (value > kMaxChunkSize) {
            return false;
        }
    }
    if (negative && value != 0) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Length of a partial size line that certainly belongs to the line: a
// trailing CR may be the start of its CR LF.
std::size_t PartialLineLength(const std::string& text) {
    return !text.empty() && text.back() == '\r' ? text.size() - 1 : text.size();
}

}  // namespace

int HTTPParser::Fail(HTTPInfo& info) {
    info.parsing_status_ = PARSING_DONE;
    info.state_ = STATE_ERROR;
    return kParseFailed;
}

int HTTPParser::Parse(void* data, const unsigned int& length, boost::shared_ptr<HTTPInfo>& info) {
    if (!info || data == nullptr || length == 0) {
        VRX_LOG(UTILS, LEVEL_D, "Invalid params!!!");
        return kParseFailed;
    }
    HTTPInfo& record = *info;
    const char* const bytes = static_cast<const char*>(data);
    // Nothing may throw across this interface; strings only throw when
    // memory runs out.
    try {
        if (record.stage_ < STAGE_HEAD_COMPLETE) {
            const char* end_of_head = StringUtils::StrNStr(bytes, length, kEndOfHead);
            const std::size_t take =
                end_of_head ? static_cast<std::size_t>(end_of_head - bytes) + kEndOfHeadLength
                            : length;
            record.header_text_.append(bytes, take);
            const int result = HandleHeader(bytes, length, record);
            if (record.parsing_status_ == PARSING_DONE) {
                return result;
            }
        }
        return HandleBody(bytes, length, record);
    } catch (const std::bad_alloc&) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation failed");
        return Fail(record);
    }
}

int HTTPParser::HandleHeader(const char* data, unsigned int length, HTTPInfo& info) {
    if (info.stage_ < STAGE_START_LINE_PARSED) {
        const int result = HandleFirstLine(data, length, info);
        if (info.parsing_status_ == PARSING_DONE) {
            VRX_LOG(UTILS, LEVEL_D, "parsing completed!");
            return result;
        }
    }
    return ParseHTTPHeader(length, info);
}

int HTTPParser::HandleFirstLine(const char* data, unsigned int length, HTTPInfo& info) {
    const char* cr = static_cast<const char*>(std::memchr(data, '\r', length));
    if (cr == nullptr) {
        const int shown = length < static_cast<unsigned int>(kMaxLoggedSliceBytes)
                              ? static_cast<int>(length)
                              : kMaxLoggedSliceBytes;
        VRX_LOG(UTILS, LEVEL_D, "parsing completed for data %.*s!", shown, data);
        info.parsing_status_ = PARSING_DONE;
        info.start_line_.append(data, length);
        info.consumed_ += length;
        return kParseOk;
    }
    info.stage_ = STAGE_START_LINE_PARSED;
    info.start_line_.append(data, static_cast<std::size_t>(cr - data));
    StringUtils::TrimString(info.start_line_);
    if (info.start_line_.compare(0, kStatusLinePrefixLength, kStatusLinePrefix) != 0) {
        info.is_request_ = true;
        return ParseHTTPRequestLine(info);
    }
    return ParseHTTPStatusLine(info);
}

int HTTPParser::ParseHTTPRequestLine(HTTPInfo& info) {
    const std::string& line = info.start_line_;
    const std::size_t first_blank = line.find(' ');
    if (first_blank == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Space not found : 1!");
        return Fail(info);
    }
    info.request_type_ = GetRequestType(line.substr(0, first_blank));
    const std::size_t second_blank = line.find(' ', first_blank + 1);
    if (second_blank == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Space not found : 2!");
        return Fail(info);
    }
    info.uri_ = line.substr(first_blank + 1, second_blank - first_blank - 1);
    const std::size_t slash = line.find('/', second_blank + 1);
    if (slash == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Slash not found!");
        return Fail(info);
    }
    const std::size_t dot = line.find('.', slash + 1);
    if (dot == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Dot not found!");
        return Fail(info);
    }
    if (!ToNumber(line.substr(slash + 1, dot - slash - 1), true, info.major_version_) ||
        !ToNumber(line.substr(dot + 1), true, info.minor_version_)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to int");
        return Fail(info);
    }
    return kParseOk;
}

int HTTPParser::ParseHTTPStatusLine(HTTPInfo& info) {
    const std::string& line = info.start_line_;
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Slash not found!");
        return Fail(info);
    }
    const std::size_t dot = line.find('.', slash + 1);
    if (dot == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Dot not found!");
        return Fail(info);
    }
    if (!ToNumber(line.substr(slash + 1, dot - slash - 1), true, info.major_version_)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to int");
        return Fail(info);
    }
    const std::size_t blank = line.find(' ', dot + 1);
    if (blank == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Space not found!");
        return Fail(info);
    }
    if (!ToNumber(line.substr(dot + 1, blank - dot - 1), true, info.minor_version_)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to int");
        return Fail(info);
    }
    const std::size_t code_begin = line.find_first_not_of(' ', blank);
    if (code_begin == std::string::npos) {
        return Fail(info);
    }
    // A status line must carry a reason phrase after its code.
    const std::size_t code_end = line.find(' ', code_begin);
    if (code_end == std::string::npos) {
        return Fail(info);
    }
    unsigned int code = 0;
    if (!ToNumber(line.substr(code_begin, code_end - code_begin), false, code)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to unsigned");
        return Fail(info);
    }
    info.status_code_ = code;
    return kParseOk;
}

int HTTPParser::ParseHTTPHeader(unsigned int length, HTTPInfo& info) {
    std::string& text = info.header_text_;
    // Earlier slices held no end of head, so only their last three bytes can
    // begin one: without this a head fed byte by byte costs quadratic time.
    std::size_t from = 0;
    if (info.consumed_ >= kEndOfHeadLength && info.consumed_ <= text.size()) {
        from = static_cast<std::size_t>(info.consumed_) - (kEndOfHeadLength - 1);
    }
    const char* end_of_head =
        StringUtils::StrNStr(text.data() + from, text.size() - from, kEndOfHead);
    if (end_of_head == nullptr) {
        VRX_LOG(UTILS, LEVEL_D, "CRLF not yet received !");
        info.parsing_status_ = PARSING_DONE;
        info.consumed_ += length;
        return kParseOk;
    }
    const std::size_t head_length =
        static_cast<std::size_t>(end_of_head - text.data()) + kEndOfHeadLength;
    text.resize(head_length);

    std::size_t pos = text.find(kCrlf);
    if (pos == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "String cant find CRLF !");
        return Fail(info);
    }
    pos += kCrlfLength;
    while (pos < head_length && text[pos] != '\r') {
        const std::size_t line_end = text.find(kCrlf, pos);
        if (line_end == std::string::npos) {
            VRX_LOG(UTILS, LEVEL_E, "Invalid Header!");
            return Fail(info);
        }
        const int result = StoreHeader(text.substr(pos, line_end - pos), info);
        if (result != kParseOk) {
            VRX_LOG(UTILS, LEVEL_E, "StoreHeader failed!");
            // A rejected header line rejects the message: without this the
            // slice would be taken as body of a head that never completed.
            Fail(info);
            return result;
        }
        pos = line_end + kCrlfLength;
    }

    GetEncodingType(info);
    if (info.encoding_type_ == ENCODING_UNIDENTIFIED) {
        VRX_LOG(UTILS, LEVEL_E, "UNIDENTIFIED encoding type!");
        return Fail(info);
    }
    info.stage_ = STAGE_HEAD_COMPLETE;
    if (info.encoding_type_ == ENCODING_NO_BODY) {
        info.parsing_status_ = PARSING_DONE;
        info.state_ = STATE_COMPLETE;
        return kParseOk;
    }
    // Earlier slices were taken whole into the head text, so the end of the
    // head lies in this slice at this offset.
    info.body_offset_ = static_cast<unsigned int>(head_length - info.consumed_);
    info.consumed_ = 0;
    if (info.body_offset_ == length) {
        info.parsing_status_ = PARSING_DONE;
        info.body_offset_ = 0;
    }
    return kParseOk;
}

int HTTPParser::StoreHeader(const std::string& line, HTTPInfo& info) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        StringUtils::TrimString(name);
        StringUtils::TrimString(value);
        return info.SetHeader(name, value);
    }
    VRX_LOG(UTILS, LEVEL_D, "colon not found in header");
    if (info.headers_.empty()) {
        return Fail(info);
    }
    // A continuation line (obsolete line folding, RFC 7230 3.2.4).
    info.headers_.back()->value += line;
    return kParseOk;
}

void HTTPParser::GetEncodingType(HTTPInfo& info) {
    info.encoding_type_ = ENCODING_NO_BODY;
    std::string content_length;
    std::string transfer_encoding;
    const bool has_length = info.GetHeaderValue("Content-Length", content_length) == 0;
    const bool has_encoding = info.GetHeaderValue("Transfer-Encoding", transfer_encoding) == 0;
    if (has_length) {
        if (has_encoding) {
            // RFC 7230 3.3.3: both at once is a smuggling vector.
            VRX_LOG(UTILS, LEVEL_E,
                    "Invalid header that has both Content-Length & Transfer-Encoding!");
            info.encoding_type_ = ENCODING_UNIDENTIFIED;
            info.parsing_status_ = PARSING_DONE;
            return;
        }
        if (content_length.empty()) {
            return;
        }
        uint64_t value = 0;
        if (!ToNumber(content_length, false, value)) {
            VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to int");
            info.encoding_type_ = ENCODING_UNIDENTIFIED;
            info.parsing_status_ = PARSING_DONE;
            return;
        }
        if (value != 0) {
            info.content_length_ = value;
            info.encoding_type_ = ENCODING_CONTENT_LENGTH;
        }
        return;
    }
    if (!has_encoding) {
        return;
    }
    if (transfer_encoding == "chunked") {
        info.encoding_type_ = ENCODING_CHUNKED;
        return;
    }
    VRX_LOG(UTILS, LEVEL_E, "Invalid Transfer-Encoding value!");
    info.encoding_type_ = ENCODING_UNIDENTIFIED;
    info.parsing_status_ = PARSING_DONE;
}

int HTTPParser::HandleBody(const char* data, unsigned int length, HTTPInfo& info) {
    unsigned int offset = info.body_offset_;
    info.body_offset_ = 0;
    if (offset > length) {
        // Only a caller that broke the protocol (status left at done) gets
        // here; never step past the slice.
        offset = length;
    }
    data += offset;
    length -= offset;
    if (info.encoding_type_ == ENCODING_CHUNKED) {
        return ParseChunkedHTTPBody(data, length, info);
    }
    return info.StoreData(data, length);
}

int HTTPParser::ParseChunkedHTTPBody(const char* data, unsigned int length, HTTPInfo& info) {
    const unsigned int skip = info.chunk_skip_;
    info.chunk_skip_ = 0;
    if (skip >= length) {
        info.chunk_skip_ = skip - length;
        info.parsing_status_ = PARSING_DONE;
        return kParseOk;
    }
    data += skip;
    length -= skip;
    if (info.chunk_remaining_ != 0) {
        const unsigned int remaining = info.chunk_remaining_;
        const int result = CopyRemainingData(data, length, info);
        if (info.parsing_status_ == PARSING_DONE) {
            return result;
        }
        // CopyRemainingData leaves the status at go-on only when more than
        // the chunk and its CR LF are in the slice.
        data += remaining + kCrlfLength;
        length -= remaining + kCrlfLength;
    }
    return StoreChunkedData(data, length, info);
}

int HTTPParser::CopyRemainingData(const char* data, unsigned int available, HTTPInfo& info) {
    const unsigned int remaining = info.chunk_remaining_;
    info.chunk_remaining_ = 0;
    if (remaining > available) {
        const int result = info.StoreData(data, available);
        info.chunk_remaining_ = remaining - available;
        info.parsing_status_ = PARSING_DONE;
        return result;
    }
    const int result = info.StoreData(data, remaining);
    const unsigned int after = available - remaining;
    if (after <= kCrlfLength) {
        info.parsing_status_ = PARSING_DONE;
        info.chunk_skip_ = kCrlfLength - after;
    }
    return result;
}

int HTTPParser::StoreChunkedData(const char* data, unsigned int length, HTTPInfo& info) {
    for (;;) {
        if (length == 0) {
            info.parsing_status_ = PARSING_DONE;
            return kParseOk;
        }
        unsigned int line_length = 0;
        uint32_t chunk_size = 0;
        int result = FindChunkLength(data, data + length, line_length, chunk_size, info);
        if (info.parsing_status_ == PARSING_DONE) {
            VRX_LOG(UTILS, LEVEL_D, "Did not receive enough data!");
            return result;
        }
        if (chunk_size == 0) {
            VRX_LOG(UTILS, LEVEL_E, "End of chunked encoded data!");
            info.parsing_status_ = PARSING_DONE;
            info.state_ = STATE_COMPLETE;
            return kParseOk;
        }
        const unsigned int available = length - line_length;
        result = CheckEndOfData(data + line_length, chunk_size, available, info);
        if (info.parsing_status_ == PARSING_DONE) {
            return result;
        }
        result = info.StoreData(data + line_length, chunk_size);
        if (result != kParseOk) {
            return result;
        }
        // CheckEndOfData leaves the status at go-on only when the chunk and
        // its CR LF lie wholly in the slice.
        const unsigned int advance = line_length + chunk_size + kCrlfLength;
        data += advance;
        length -= advance;
    }
}

int HTTPParser::CheckEndOfData(const char* data, uint32_t chunk_size, unsigned int available,
                               HTTPInfo& info) {
    if (available == 0) {
        info.chunk_remaining_ = chunk_size;
        info.parsing_status_ = PARSING_DONE;
        return kParseOk;
    }
    if (chunk_size > available) {
        const int result = info.StoreData(data, available);
        info.chunk_remaining_ = chunk_size - available;
        info.parsing_status_ = PARSING_DONE;
        return result;
    }
    const uint64_t after = static_cast<uint64_t>(available) - chunk_size;
    if (after < kCrlfLength) {
        const int result = info.StoreData(data, chunk_size);
        info.chunk_skip_ = static_cast<unsigned int>(kCrlfLength - after);
        info.parsing_status_ = PARSING_DONE;
        return result;
    }
    return kParseOk;
}

int HTTPParser::FindChunkLength(const char* start, const char* end, unsigned int& line_length,
                                uint32_t& chunk_size, HTTPInfo& info) {
    const auto length = static_cast<unsigned int>(end - start);
    try {
        if (info.chunk_size_text_.empty()) {
            const char* crlf = StringUtils::StrNStr(start, length, kCrlf);
            if (crlf == start) {
                VRX_LOG(UTILS, LEVEL_E, "Invalid CRLF!");
                return Fail(info);
            }
            if (crlf == nullptr) {
                info.chunk_size_text_.append(start, length);
                if (PartialLineLength(info.chunk_size_text_) > kMaxChunkSizeLineBytes) {
                    VRX_LOG(UTILS, LEVEL_E, "Chunk size line too long!");
                    return Fail(info);
                }
                info.parsing_status_ = PARSING_DONE;
                return kParseOk;
            }
            const auto text_length = static_cast<unsigned int>(crlf - start);
            if (text_length > kMaxChunkSizeLineBytes) {
                VRX_LOG(UTILS, LEVEL_E, "Chunk size line too long!");
                return Fail(info);
            }
            if (!ReadChunkSize(start, text_length, chunk_size)) {
                VRX_LOG(UTILS, LEVEL_E, "Invalid chunk size!");
                return Fail(info);
            }
            line_length = text_length + kCrlfLength;
            return kParseOk;
        }

        unsigned int consumed = 0;
        const int hex = info.GetHex(start, length, consumed);
        if (hex == 2) {
            // An empty size line, split between its CR and LF: the same
            // error as when it arrives whole.
            VRX_LOG(UTILS, LEVEL_D, "CRLF not found!");
            return Fail(info);
        }
        if (PartialLineLength(info.chunk_size_text_) > kMaxChunkSizeLineBytes ||
            (hex == 0 && info.chunk_size_text_.size() > kMaxChunkSizeLineBytes)) {
            VRX_LOG(UTILS, LEVEL_E, "Chunk size line too long!");
            return Fail(info);
        }
        if (hex == 1) {
            info.parsing_status_ = PARSING_DONE;
            return kParseOk;
        }
        std::string text;
        text.swap(info.chunk_size_text_);
        if (!ReadChunkSize(text.data(), text.size(), chunk_size)) {
            VRX_LOG(UTILS, LEVEL_E, "Invalid chunk size!");
            return Fail(info);
        }
        line_length = consumed;
        return kParseOk;
    } catch (const std::bad_alloc&) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation failed");
        Fail(info);
        return kParseNoMemory;
    }
}

}  // namespace utils
}  // namespace vrx_upnp
