#include "utils/HTTPInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/Log.h"
#include "utils/StringUtils.h"

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

namespace {

constexpr int kEmptyUri = 3002;

// malloc(0) may return null; a stored empty piece still needs a buffer that
// the receiver can free.
char* AllocatePiece(std::size_t size) {
    return static_cast<char*>(std::malloc(size ? size : 1));
}

}  // namespace

// CleanInfo restores these same values, so a new field needs an entry here, in CleanInfo and in
// the copy constructor.
HTTPInfo::HTTPInfo()
    : request_type_(HTTP_UNKNOWN),
      status_code_(0),
      major_version_(0),
      minor_version_(0),
      is_request_(false),
      consumed_(0),
      content_length_(0),
      body_offset_(0),
      encoding_type_(ENCODING_UNIDENTIFIED),
      chunk_skip_(0),
      chunk_remaining_(0),
      stage_(STAGE_NOTHING_PARSED),
      state_(STATE_IN_PROGRESS),
      parsing_status_(PARSING_CONTINUE),
      client_port_(0) {}

HTTPInfo::HTTPInfo(const HTTPInfo& other)
    : VRXUncopyable(),
      header_text_(other.header_text_),
      start_line_(other.start_line_),
      uri_(other.uri_),
      request_type_(other.request_type_),
      status_code_(other.status_code_),
      major_version_(other.major_version_),
      minor_version_(other.minor_version_),
      is_request_(other.is_request_),
      consumed_(other.consumed_),
      content_length_(other.content_length_),
      body_offset_(other.body_offset_),
      encoding_type_(other.encoding_type_),
      chunk_skip_(other.chunk_skip_),
      chunk_remaining_(other.chunk_remaining_),
      chunk_size_text_(other.chunk_size_text_),
      stage_(other.stage_),
      state_(other.state_),
      parsing_status_(other.parsing_status_),
      client_ip_(other.client_ip_),
      my_ip_(other.my_ip_),
      client_port_(other.client_port_) {
    // The destructor does not run for a constructor that throws, so a
    // failure part-way releases what was copied so far.
    try {
        // With the capacity reserved up front, a new element cannot be lost between its allocation
        // and push_back.
        headers_.reserve(other.headers_.size());
        for (const NameValue* h : other.headers_) {
            headers_.push_back(new NameValue(*h));  // capacity reserved: cannot throw
        }
        body_.reserve(other.body_.size());
        for (const DataLengthPair* piece : other.body_) {
            char* data = AllocatePiece(piece->length);
            DataLengthPair* copy =
                data ? new (std::nothrow) DataLengthPair{data, piece->length} : nullptr;
            // Covers a failed malloc and a failed new alike; free accepts null, so no separate
            // branch is needed.
            if (copy == nullptr) {
                std::free(data);
                throw std::bad_alloc();
            }
            std::memcpy(data, piece->data, piece->length);
            body_.push_back(copy);  // capacity reserved: cannot throw
        }
    } catch (...) {
        // Both lists hold only finished elements at this point, so the normal cleanup can release
        // them.
        CleanInfo();
        throw;
    }
}

HTTPInfo::~HTTPInfo() {
    CleanInfo();
}

// While the first line is still arriving, this yields the part received so far. A line stored by
// the parser has no CR LF, but one rebuilt by FormatStartLine ends with it.
int HTTPInfo::GetStartLine(std::string& out) const {
    if (start_line_.empty()) {
        VRX_LOG(UTILS, LEVEL_E, "Empty start line");
        return 1;
    }
    out = start_line_;
    return 0;
}

int HTTPInfo::GetURI(std::string& out) const {
    if (uri_.empty()) {
        VRX_LOG(UTILS, LEVEL_E, "Uri value empty");
        return kEmptyUri;
    }
    out = uri_;
    return 0;
}

int HTTPInfo::GetHeaderValue(const char* name, std::string& value) const {
    if (name == nullptr || name[0] == '\0') {
        VRX_LOG(UTILS, LEVEL_E, "Invalid input");
        return 1;
    }
    for (const NameValue* h : headers_) {
        if (StringUtils::EqualsIgnoreCase(h->name, name)) {
            value = h->value;
            return 0;
        }
    }
    return 1;
}

bool HTTPInfo::HasHeaderToken(const char* name, const char* token) const {
    for (const NameValue* h : headers_) {
        if (!StringUtils::EqualsIgnoreCase(h->name, name)) {
            continue;
        }
        std::size_t begin = 0;
        // The test is <= so that an empty value, or the text after a trailing comma, still counts
        // as one item. For "close, Upgrade" (14 bytes) the items start at 0 and 6; begin then
        // becomes 15 and the loop ends.
        while (begin <= h->value.size()) {
            std::size_t end = h->value.find(',', begin);
            if (end == std::string::npos) {
                end = h->value.size();
            }
            std::string item = h->value.substr(begin, end - begin);
            StringUtils::TrimString(item);
            if (StringUtils::EqualsIgnoreCase(item, token)) {
                return true;
            }
            begin = end + 1;
        }
    }
    return false;
}

int HTTPInfo::SetHeader(const std::string& name, const std::string& value) {
    if (name.empty()) {
        VRX_LOG(UTILS, LEVEL_I, "Invalid input");
        return 1;
    }
    NameValue* header = nullptr;
    try {
        if (headers_.empty()) {
            // One allocation for the few headers of most messages, not one
            // for each doubling.
            headers_.reserve(kUsualHeaders);
        }
        header = new NameValue(name, value);
        headers_.push_back(header);
    } catch (const std::bad_alloc&) {
        delete header;
        VRX_LOG(UTILS, LEVEL_E, "Push back failed!");
    }
    return 0;
}

int HTTPInfo::GetHeader(std::vector<NameValue*>& out) const {
    out = headers_;
    return 0;
}

// Not const, because it replaces the stored start line, including one that came from the parser.
int HTTPInfo::GetHeader(std::string& out) {
    FormatStartLine();
    out = start_line_;
    for (const NameValue* h : headers_) {
        if (h->name.empty()) {
            continue;
        }
        out += h->name;
        out += ": ";
        out += h->value;
        out += "\r\n";
    }
    out += "\r\n";
    return 0;
}

void HTTPInfo::FormatStartLine() {
    // Two ints of at most 11 characters each plus "HTTP/" and the dot make 28, so 32 bytes hold
    // any version.
    char version[32];
    std::snprintf(version, sizeof(version), "HTTP/%d.%d", major_version_, minor_version_);
    if (is_request_) {
        start_line_ = std::string(GetRequestString(request_type_)) + " " + uri_ + " " + version;
    } else {
        char code[16];
        std::snprintf(code, sizeof(code), "%u", status_code_);
        start_line_ = std::string(version) + " " + code + " " + GetStatusString(status_code_);
    }
    start_line_ += "\r\n";
}

void HTTPInfo::GetHTTPVersion(int& major, int& minor) const {
    major = major_version_;
    minor = minor_version_;
}

// Only a Content-Length body changes the parsing status and state on success. For chunks the
// parser decides both, because it alone knows where a chunk ends.
int HTTPInfo::StoreData(const char* data, const unsigned int& length) {
    unsigned int size = length;
    if (encoding_type_ == ENCODING_CONTENT_LENGTH) {
        parsing_status_ = PARSING_DONE;
        // The parser zeroes consumed_ when the head is complete, and it grows by at most the
        // missing count, so this cannot go below zero. With a length of 10, 7 bytes stored and a
        // slice of 5, missing is 3: three bytes are kept, the other two are dropped and the
        // message is complete.
        const uint64_t missing = content_length_ - consumed_;
        if (missing < size) {
            size = static_cast<unsigned int>(missing);
        }
        consumed_ += size;
        if (consumed_ == content_length_) {
            state_ = STATE_COMPLETE;
        }
    }
    char* copy = AllocatePiece(size);
    DataLengthPair* piece = copy ? new (std::nothrow) DataLengthPair{copy, size} : nullptr;
    bool stored = false;
    if (piece != nullptr) {
        try {
            body_.push_back(piece);
            stored = true;
        } catch (const std::bad_alloc&) {
            delete piece;
        }
    }
    // Neither the piece nor its buffer is in the list here. The error state also replaces a
    // completion that may have been set above.
    if (!stored) {
        std::free(copy);
        VRX_LOG(UTILS, LEVEL_E, "malloc failed!");
        parsing_status_ = PARSING_DONE;
        state_ = STATE_ERROR;
        return 1;
    }
    // memcpy must not be given a null pointer, even for zero bytes.
    if (size != 0) {
        std::memcpy(copy, data, size);
    }
    return 0;
}

// Counts only what is still held, so it returns 0 again once the body has been taken out.
unsigned int HTTPInfo::GetProcessedBodySize() const {
    unsigned int total = 0;
    for (const DataLengthPair* piece : body_) {
        total += piece->length;
    }
    return total;
}

char* HTTPInfo::GetBody(unsigned int& length) {
    // A single piece is handed over without copying; only its small descriptor is deleted, and the
    // caller becomes owner of the data.
    if (body_.size() == 1) {
        DataLengthPair* piece = body_.front();
        char* data = piece->data;
        length = piece->length;
        delete piece;
        body_.clear();
        return data;
    }
    length = GetProcessedBodySize();
    if (length == 0) {
        return nullptr;
    }
    char* buffer = static_cast<char*>(std::malloc(length));
    // Nothing has been released yet, so the caller can try again later.
    if (buffer == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation failed");
        return nullptr;
    }
    unsigned int offset = 0;
    for (DataLengthPair* piece : body_) {
        std::memcpy(buffer + offset, piece->data, piece->length);
        offset += piece->length;
        std::free(piece->data);
        delete piece;
    }
    body_.clear();
    return buffer;
}

void HTTPInfo::ReadBody(std::string& out) {
    for (const DataLengthPair* piece : body_) {
        out.append(piece->data, piece->length);
    }
    // Released only after all appends, so an append that throws leaves every piece in place.
    ReleaseBody();
}

void HTTPInfo::ReleaseBody() {
    for (DataLengthPair* piece : body_) {
        std::free(piece->data);
        delete piece;
    }
    body_.clear();
}

// Also serves the destructor and a failed copy. It deletes the headers, so pointers obtained from
// GetHeader dangle afterwards.
void HTTPInfo::CleanInfo() {
    request_type_ = HTTP_UNKNOWN;
    status_code_ = 0;
    major_version_ = 0;
    minor_version_ = 0;
    consumed_ = 0;
    content_length_ = 0;
    body_offset_ = 0;
    encoding_type_ = ENCODING_UNIDENTIFIED;
    chunk_skip_ = 0;
    chunk_remaining_ = 0;
    stage_ = STAGE_NOTHING_PARSED;
    state_ = STATE_IN_PROGRESS;
    parsing_status_ = PARSING_CONTINUE;
    client_port_ = 0;
    is_request_ = false;
    header_text_.clear();
    start_line_.clear();
    uri_.clear();
    chunk_size_text_.clear();
    for (NameValue* h : headers_) {
        delete h;
    }
    headers_.clear();
    ReleaseBody();
}

int HTTPInfo::GetHex(const char* data, const unsigned int& length, unsigned int& consumed) {
    // The text never holds a whole CR LF; at most it ends with the CR.
    unsigned int line_end = 0;  // bytes of `data` before the CR LF
    // The line end may be split between slices, and a search of the new slice alone would miss it.
    // After "1A\r", a slice starting with "\n" removes the stored CR, leaves "1A" and consumes one
    // byte.
    if (!chunk_size_text_.empty() && chunk_size_text_.back() == '\r' && length > 0 &&
        data[0] == '\n') {
        chunk_size_text_.pop_back();
        consumed = 1;
    } else {
        const char* crlf = StringUtils::StrNStr(data, length, "\r\n");
        if (crlf == nullptr) {
            chunk_size_text_.append(data, length);
            consumed = length;
            return 1;
        }
        line_end = static_cast<unsigned int>(crlf - data);
        chunk_size_text_.append(data, line_end);
        // The 2 is the CR LF, which is consumed but not stored. With "1" held and "A\r\nxyz"
        // arriving, line_end is 1, the text becomes "1A" and consumed is 3.
        consumed = line_end + 2;
    }
    // Reached when the stored text was a lone CR and the LF has now arrived.
    if (chunk_size_text_.empty()) {
        VRX_LOG(UTILS, LEVEL_E, "No Hex value ");
        return 2;
    }
    return 0;
}

}  // namespace utils
}  // namespace vrx_upnp
