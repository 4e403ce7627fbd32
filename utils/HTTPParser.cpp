#include "utils/HTTPParser.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "utils/Log.h"
#include "utils/StrictNumber.h"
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

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a chunk size the way strtol(text, 16) does (leading blanks, a sign,
// a "0x" prefix; stops at the first non-hex byte, so extensions after ";"
// are ignored and text without digits is 0), but bounded by `length` and
// range checked: false for a line without a hex digit, a negative value
// or one above 32 bits.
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
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    const std::size_t first_digit = i;
    for (; i < length && HexDigitValue(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(HexDigitValue(text[i]));
        if (value > kMaxChunkSize) {
            return false;
        }
    }
    // A line without a digit is no size at all (RFC 7230 4.1: chunk-size is
    // 1*HEXDIG), not the last chunk.
    if (i == first_digit || (negative && value != 0)) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// True when `data[0, count)` continues the CR LF that ends chunk data, of
// which `missing` bytes are still to come (count <= missing).
bool ContinuesCrlf(const char* data, unsigned int count, unsigned int missing) {
    return std::memcmp(data, kCrlf + (kCrlfLength - missing), count) == 0;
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

int HTTPParser::FailNoCrlf(HTTPInfo& info) {
    // RFC 7230 4.1: chunk data is followed by CRLF; anything else means the
    // sizes and the data disagree, and no later byte can be trusted.
    VRX_LOG(UTILS, LEVEL_E, "Chunk data not followed by CRLF!");
    return Fail(info);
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
    // RFC 7230 5.3: a request target is never empty.
    if (info.uri_.empty()) {
        VRX_LOG(UTILS, LEVEL_E, "Empty request target!");
        return Fail(info);
    }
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
    if (!ParseDecimal(line.substr(slash + 1, dot - slash - 1), info.major_version_) ||
        !ParseDecimal(line.substr(dot + 1), info.minor_version_)) {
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
    if (!ParseDecimal(line.substr(slash + 1, dot - slash - 1), info.major_version_)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid Val, can not convert to int");
        return Fail(info);
    }
    const std::size_t blank = line.find(' ', dot + 1);
    if (blank == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_E, "Space not found!");
        return Fail(info);
    }
    if (!ParseDecimal(line.substr(dot + 1, blank - dot - 1), info.minor_version_)) {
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
    if (!ParseDecimal(line.substr(code_begin, code_end - code_begin), code)) {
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
    // find, not StrNStr: its 32-bit length would narrow size_t on 64-bit targets.
    const std::size_t end_of_head = text.find(kEndOfHead, from, kEndOfHeadLength);
    if (end_of_head == std::string::npos) {
        VRX_LOG(UTILS, LEVEL_D, "CRLF not yet received !");
        info.parsing_status_ = PARSING_DONE;
        info.consumed_ += length;
        return kParseOk;
    }
    const std::size_t head_length = end_of_head + kEndOfHeadLength;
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
        const int result = StoreHeader(std::string_view(text).substr(pos, line_end - pos), info);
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

int HTTPParser::StoreHeader(std::string_view line, HTTPInfo& info) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Trimmed as views: only the stored name and value are copied.
        return info.SetHeader(std::string(StringUtils::Trimmed(line.substr(0, colon))),
                              std::string(StringUtils::Trimmed(line.substr(colon + 1))));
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
    const NameValue* content_length = nullptr;
    std::string transfer_encoding;
    const bool has_encoding = info.GetHeaderValue("Transfer-Encoding", transfer_encoding) == 0;
    for (const NameValue* header : info.headers_) {
        if (!StringUtils::EqualsIgnoreCase(header->name, "Content-Length")) {
            continue;
        }
        if (content_length == nullptr) {
            content_length = header;
        } else if (header->value != content_length->value) {
            // RFC 7230 3.3.2: fields that disagree leave the framing unknown,
            // and the request record reports the last of them.
            VRX_LOG(UTILS, LEVEL_E, "Conflicting Content-Length values!");
            info.encoding_type_ = ENCODING_UNIDENTIFIED;
            info.parsing_status_ = PARSING_DONE;
            return;
        }
    }
    if (content_length != nullptr) {
        if (has_encoding) {
            // RFC 7230 3.3.3: both at once is a smuggling vector.
            VRX_LOG(UTILS, LEVEL_E,
                    "Invalid header that has both Content-Length & Transfer-Encoding!");
            info.encoding_type_ = ENCODING_UNIDENTIFIED;
            info.parsing_status_ = PARSING_DONE;
            return;
        }
        if (content_length->value.empty()) {
            return;
        }
        // No sign of its own, and in the range of the request record's
        // signed length: a length beyond it must not frame a body that the
        // record calls empty.
        uint64_t value = 0;
        if (!ParseDecimal(content_length->value, value) ||
            value > static_cast<uint64_t>(INT64_MAX)) {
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
    if (!ContinuesCrlf(data, skip < length ? skip : length, skip)) {
        return FailNoCrlf(info);
    }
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
    // Stored before the check, as when the CR LF comes in a later slice:
    // every slicing of a message keeps the same bytes.
    const int result = info.StoreData(data, remaining);
    const unsigned int after = available - remaining;
    if (!ContinuesCrlf(data + remaining, after < kCrlfLength ? after : kCrlfLength, kCrlfLength)) {
        return FailNoCrlf(info);
    }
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
        if (!ContinuesCrlf(data + line_length + chunk_size, kCrlfLength, kCrlfLength)) {
            return FailNoCrlf(info);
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
        if (!ContinuesCrlf(data + chunk_size, static_cast<unsigned int>(after), kCrlfLength)) {
            return FailNoCrlf(info);
        }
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
