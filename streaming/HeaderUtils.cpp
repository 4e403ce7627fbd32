/*
 * Converts between parsed HTTP messages, the C records given to applications and header text on
 * the wire, and holds the helpers for chunk framing and URI unescaping. On the way in, a record is
 * allocated, the headers it has fields for are taken out of the header vector, and the rest become
 * its additional_headers list, so the order of those two steps matters. On the way out, the
 * record's fields are appended to a string in a fixed order, unset ones left out, and a blank line
 * ends the header. The functions share no mutable state.
 */
#include "streaming/HeaderUtils.h"

#include <strings.h>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "streaming/StreamingRecords.h"
#include "utils/Log.h"
#include "utils/StrictNumber.h"
#include "utils/StringUtils.h"

namespace vrx_upnp {
namespace streaming {

using utils::StringUtils;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

namespace {

// Pairs a header name with the address of the record's pointer for it, so one loop can fill
// request and response records alike.
struct NamedField {
    const char* name;
    char** field;
};

// Moves every header named like one of `fields` (or Content-Length) out of
// `headers`; what is left keeps its order.
void TakeKnownHeaders(std::vector<NameValue*>& headers, const NamedField* fields, size_t count,
                      int64_t& content_length) {
    // Compacted in place: what is left moves forward, no second vector.
    std::size_t kept = 0;
    for (NameValue* header : headers) {
        if (header == nullptr) {
            continue;
        }
        if (StringUtils::EqualsIgnoreCase(header->name, "Content-Length")) {
            // A Content-Length that does not parse is still taken out of the vector, so it does
            // not turn up among the additional headers.
            if (!utils::ParseDecimal(header->value, content_length)) {
                VRX_LOG(STREAMING, LEVEL_E, "bad conversion.. making length 0!");
                content_length = 0;
            }
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < count && !known; ++i) {
            if (StringUtils::EqualsIgnoreCase(header->name, fields[i].name)) {
                // Releases the value of an earlier header with the same name: when a header is
                // repeated, the last one stays. The field must therefore be null or a malloc'ed
                // string on entry.
                std::free(*fields[i].field);
                *fields[i].field = StringUtils::GetValue(header->value);
                known = true;
            }
        }
        if (!known) {
            // kept never passes the position being read, so no unread entry is overwritten. Host,
            // X-A, Date, X-B becomes X-A, X-B with kept at 2, and the resize drops the leftover
            // tail.
            headers[kept++] = header;
        }
    }
    headers.resize(kept);
}

// Codes of the status table; the phrases come from utils::GetStatusString,
// which only adds a class fallback for codes outside this list.
constexpr unsigned int kStatusCodes[] = {
    100, 101, 102, 103, 122, 200, 201, 202, 203, 204, 205, 206, 207, 226, 300, 301,
    302, 303, 304, 305, 306, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408,
    409, 410, 411, 412, 413, 414, 415, 416, 500, 501, 502, 503, 504, 505,
};

}  // namespace

// Returns a malloc'ed record that the caller owns, or null when info is null, the record or its
// URI cannot be allocated, or GetURI fails.
ReqHeaderInfo* FormRequestHeaderInfo(const boost::shared_ptr<HTTPInfo>& info) {
    if (!info) {
        return nullptr;
    }
    ReqHeaderInfo* record = static_cast<ReqHeaderInfo*>(std::malloc(sizeof(ReqHeaderInfo)));
    if (record == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        return nullptr;
    }
    // Has to precede every use of the record: malloc leaves its pointers indeterminate, and
    // GetHeaderValues passes the old ones to free.
    InitializeRequestHeaderInfo(record);
    record->request_type = info->GetRequestType();
    std::string uri;
    if (info->GetURI(uri) != 0) {
        VRX_LOG(STREAMING, LEVEL_E, "GetURI failed");
        FreeRequestHeader(record);
        return nullptr;
    }
    record->uri = StringUtils::GetValue(uri);
    if (record->uri == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        FreeRequestHeader(record);
        return nullptr;
    }
    int major = 0;
    int minor = 0;
    info->GetHTTPVersion(major, minor);
    // Every version other than 1.0 counts as 1.1 here, while a response counts as 1.0 unless it is
    // exactly 1.1. A 2.0 thus gives HTTP_1_1 for a request and HTTP_1_0 for a response.
    record->version = (major == 1 && minor == 0) ? HTTP_1_0 : HTTP_1_1;
    std::vector<NameValue*> headers;
    info->GetHeader(headers);
    // Must run before FormAdditionalHeaders, which lists whatever is still in the vector and then
    // empties it. In the other order the named fields would stay unset.
    GetHeaderValues(headers, record);
    FormAdditionalHeaders(headers, &record->additional_headers);
    return record;
}

ResHeaderInfo* FormResponseHeaderInfo(const boost::shared_ptr<HTTPInfo>& info) {
    if (!info) {
        return nullptr;
    }
    ResHeaderInfo* record = static_cast<ResHeaderInfo*>(std::malloc(sizeof(ResHeaderInfo)));
    if (record == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        return nullptr;
    }
    InitializeResponseInfo(record);
    int major = 0;
    int minor = 0;
    info->GetHTTPVersion(major, minor);
    record->version = (major == 1 && minor == 1) ? HTTP_1_1 : HTTP_1_0;
    record->status_code = info->GetStatusCode();
    std::vector<NameValue*> headers;
    info->GetHeader(headers);
    GetHeaderValues(headers, record);
    FormAdditionalHeaders(headers, &record->additional_headers);
    return record;
}

void GetHeaderValues(std::vector<NameValue*>& headers, ReqHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    const NamedField fields[] = {
        {"Accept", &info->accept},
        {"Connection", &info->connection},
        {"Content-Type", &info->content_type},
        {"Date", &info->date},
        {"Host", &info->host},
        {"Transfer-Encoding", &info->transfer_encoding},
        {"Expect", &info->expect},
        {"Last-Modified", &info->last_modified},
        {"From", &info->from},
        {"User-Agent", &info->user_agent},
    };
    TakeKnownHeaders(headers, fields, sizeof(fields) / sizeof(fields[0]), info->content_length);
}

void GetHeaderValues(std::vector<NameValue*>& headers, ResHeaderInfo* info) {
    if (info == nullptr) {
        return;
    }
    const NamedField fields[] = {
        {"Connection", &info->connection},
        {"Content-Language", &info->content_language},
        {"Content-Type", &info->content_type},
        {"Date", &info->date},
        {"Transfer-Encoding", &info->transfer_encoding},
        {"Accept-Ranges", &info->accept_ranges},
        {"Last-Modified", &info->last_modified},
        {"Server", &info->server},
    };
    TakeKnownHeaders(headers, fields, sizeof(fields) / sizeof(fields[0]), info->content_length);
}

// Appends to the end of *list, which must be null or a valid list, and keeps the order of the
// headers. A header whose node or name cannot be allocated is skipped and the others are still
// added.
void FormAdditionalHeaders(std::vector<NameValue*>& headers, stArgument** list) {
    if (list == nullptr) {
        return;
    }
    // Points at the link to fill next, either *list itself or the last node's next, so an empty
    // list needs no case of its own.
    stArgument** tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    for (NameValue* header : headers) {
        if (header == nullptr) {
            continue;
        }
        stArgument* node = static_cast<stArgument*>(std::malloc(sizeof(stArgument)));
        if (node == nullptr) {
            VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
            continue;
        }
        node->name = StringUtils::GetValue(header->name);
        if (node->name == nullptr) {
            std::free(node);
            continue;
        }
        // A null value is accepted: AppendHeader leaves such a node out, and
        // GetResponseAdditionalHeaders reports it as an empty string.
        node->value = StringUtils::GetValue(header->value);
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    headers.clear();
}

// Returns 1 and sets value for the first node whose name matches in any letter case, or returns 0
// and leaves value as it was.
int GetResponseAdditionalHeaders(const stArgument* list, const std::string& name,
                                 std::string& value) {
    if (list == nullptr || name.empty()) {
        return 0;
    }
    for (const stArgument* node = list; node != nullptr; node = node->next) {
        // Equal lengths keep the index in the loop below within both names.
        if (node->name == nullptr || std::strlen(node->name) != name.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            // tolower is undefined for negative values other than EOF, which a plain char above
            // 127 can be, hence the casts.
            same = std::tolower(static_cast<unsigned char>(node->name[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) {
            value = node->value != nullptr ? node->value : "";
            return 1;
        }
    }
    return 0;
}

// Replaces the contents of out, which stays empty when the version or the status code is refused.
int FormResHeader(const ResHeaderInfo*& info, std::string& out) {
    out.clear();
    if (info == nullptr || (info->version != HTTP_1_0 && info->version != HTTP_1_1)) {
        VRX_LOG(STREAMING, LEVEL_E, "Invalid params.");
        return INVALID_PARAMS;
    }
    const char* reason = GetStatusString(info->status_code);
    if (reason == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Status string is null.");
        return INVALID_PARAMS;
    }
    out += info->version == HTTP_1_0 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(info->status_code);
    out += ' ';
    out += reason;
    out += "\r\n";
    AppendHeader("Accept-Ranges", info->accept_ranges, out);
    AppendHeader("Connection", info->connection, out);
    AppendHeader("Content-Language", info->content_language, out);
    GetContentLengthHeader(info->content_length, info->transfer_encoding, out);
    AppendHeader("Content-Type", info->content_type, out);
    AppendHeader("Date", info->date, out);
    AppendHeader("Last-Modified", info->last_modified, out);
    GetTransferEncodingHeader(info->transfer_encoding, info->version, out);
    AppendHeader("Server", info->server, out);
    AppendHeader(info->additional_headers, out);
    out += "\r\n";
    return STREAMING_SUCCESS;
}

// Appends to out without clearing it, unlike FormResHeader. All checks come before the first
// write, so a failure leaves out untouched. GET of /a in 1.1 with only Host set to h gives "GET /a
// HTTP/1.1", "Accept-Language: en-us", "Host: h" and a blank line.
int FormReqHeader(const ReqHeaderInfo*& info, std::string& out) {
    const char* method = info != nullptr ? GetRequest(info->request_type) : nullptr;
    if (method == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Invalid request type!");
        return STREAMING_FAILURE;
    }
    if (info->version != HTTP_1_0 && info->version != HTTP_1_1) {
        VRX_LOG(STREAMING, LEVEL_E, "Invalid http version!");
        return STREAMING_FAILURE;
    }
    out += method;
    if (info->uri != nullptr) {
        out += info->uri;
    }
    out += info->version == HTTP_1_0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    AppendHeader("Accept", info->accept, out);
    out += "Accept-Language: en-us\r\n";
    AppendHeader("Connection", info->connection, out);
    GetContentLengthHeader(info->content_length, info->transfer_encoding, out);
    AppendHeader("Content-Type", info->content_type, out);
    AppendHeader("Date", info->date, out);
    AppendHeader("Expect", info->expect, out);
    AppendHeader("From", info->from, out);
    AppendHeader("Host", info->host, out);
    AppendHeader("Last-Modified", info->last_modified, out);
    GetTransferEncodingHeader(info->transfer_encoding, info->version, out);
    AppendHeader("User-Agent", info->user_agent, out);
    AppendHeader(info->additional_headers, out);
    out += "\r\n";
    return STREAMING_SUCCESS;
}

bool IsChunkedCoding(const char* transfer_encoding) {
    return transfer_encoding != nullptr && strcasecmp(transfer_encoding, "chunked") == 0;
}

// The table decides which codes can be sent: 429 is not in it, so the result is null and
// FormResHeader returns INVALID_PARAMS.
const char* GetStatusString(const unsigned int& code) {
    for (unsigned int known : kStatusCodes) {
        if (known == code) {
            return utils::GetStatusString(code);
        }
    }
    return nullptr;
}

// The trailing space is part of the result, because FormReqHeader puts the URI directly after it.
// Null for another type makes FormReqHeader fail.
const char* GetRequest(const HTTPRequest& type) {
    switch (type) {
        case utils::HTTP_GET:
            return "GET ";
        case utils::HTTP_HEAD:
            return "HEAD ";
        case utils::HTTP_POST:
            return "POST ";
        default:
            return nullptr;
    }
}

void AppendHeader(const char* name, const char* value, std::string& out) {
    // This is how unset record fields stay out of the header. An empty string is not null and
    // still gives a line.
    if (name == nullptr || value == nullptr) {
        return;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

void AppendHeader(const stArgument* list, std::string& out) {
    for (const stArgument* node = list; node != nullptr; node = node->next) {
        AppendHeader(node->name, node->value, out);
    }
}

void GetContentLengthHeader(const long long& length, const char* transfer_encoding,
                            std::string& out) {
    // A chunked body carries its lengths in the chunks, so no total is written for it. A length of
    // 0 counts as unset.
    if (length == 0 || IsChunkedCoding(transfer_encoding)) {
        return;
    }
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
}

void GetTransferEncodingHeader(const char* transfer_encoding, const HTTPVersion& version,
                               std::string& out) {
    // HTTP/1.0 has no transfer codings, so the field is dropped there. The comparison relies on
    // the order of the HTTPVersion values.
    if (version >= HTTP_1_1 && transfer_encoding != nullptr) {
        AppendHeader("Transfer-Encoding", transfer_encoding, out);
    }
}

// Rounds the number of chunks up: if kChunkSize were 100, 250 bytes would give 349 / 100 = 3
// chunks. The sum is done in 64 bits so that it cannot wrap, and 0 is returned when it does not
// fit an unsigned int. FormChunkedPacket adds the size digits and two CRLFs to a chunk, so
// kChunkOverhead must cover at least that.
unsigned int CalculateChunkedBufferLength(const unsigned int& length, const bool& last) {
    uint64_t chunks = (static_cast<uint64_t>(length) + kChunkSize - 1) / kChunkSize;
    uint64_t total = length + chunks * kChunkOverhead + (last ? kLastChunkLength : 0);
    return total > UINT32_MAX ? 0 : static_cast<unsigned int>(total);
}

// Writes the length in hex and a CRLF, without a NUL, and returns the bytes written; out must have
// room for them. For 26 the loop collects A, then 1, and the copy reverses them to "1A", so the
// result is 4.
unsigned int FormChunkSizeLine(char* out, const unsigned int& length) {
    // Written by hand: a formatter bounded to the buffer would cut the line
    // (and put a NUL where its LF belongs) for seven or more digits.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[kMaxChunkSizeDigits];
    unsigned int count = 0;
    unsigned int rest = length;
    // A do loop, so that a length of 0 still gives the digit 0.
    do {
        digits[count++] = kDigits[rest & 0xF];
        rest >>= 4;
    } while (rest != 0);
    for (unsigned int i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    out[count] = '\r';
    out[count + 1] = '\n';
    return count + 2;
}

// Adds to written instead of setting it, so the caller must initialise it and can sum several
// chunks. Five bytes "hello" take 3 for the size line, 5 for the data and 2 for the CRLF, 10 in
// all. A length of 0 produces the chunk that ends a body.
void FormChunkedPacket(char* out, const char* data, const unsigned int& length,
                       unsigned int& written) {
    const unsigned int size_length = FormChunkSizeLine(out, length);
    std::memcpy(out + size_length, data, length);
    std::memcpy(out + size_length + length, "\r\n", 2);
    written += size_length + length + 2;
}

// A character that is not a hex digit gives 0, just like '0'. UnEscapeURI has to tell them apart,
// so it calls HexDigitValue itself.
int HexToInt(char c) {
    const int value = utils::HexDigitValue(c);
    return value < 0 ? 0 : value;
}

// Decodes in place, which works because three characters become one and out never overtakes in.
// "a%20b%2" becomes "a b%2": the cut-off escape at the end is copied as it stands. It is a single
// pass, so "%2541" gives "%41" and is not decoded again.
void UnEscapeURI(char* uri) {
    if (uri == nullptr) {
        return;
    }
    const char* in = uri;
    char* out = uri;
    while (*in != '\0') {
        const int high = in[0] == '%' ? utils::HexDigitValue(in[1]) : -1;
        // in[2] is only read when in[1] is a digit, so never past the NUL.
        const int low = high >= 0 ? utils::HexDigitValue(in[2]) : -1;
        if (low >= 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

}  // namespace streaming
}  // namespace vrx_upnp
