#ifndef VRX_UTILS_HTTPINFO_H
#define VRX_UTILS_HTTPINFO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/Export.h"
#include "utils/HTTPStatus.h"
#include "utils/NameValue.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace utils {

// Whether the parser may go on with the current slice.
enum ParsingStatus {
    PARSING_CONTINUE = 0,  // go on with the current slice
    PARSING_DONE = 1,      // done with this slice: needs more data, complete, or error
};

// Encoding of the message body as identified from the head.
enum HTTPEncodingType {
    ENCODING_UNIDENTIFIED = 0,  // the head was rejected
    ENCODING_NO_BODY = 1,
    ENCODING_CONTENT_LENGTH = 2,
    ENCODING_CHUNKED = 3,
};

// Progress through the message head (GetStatus).
enum HTTPParseStage {
    STAGE_NOTHING_PARSED = 0,
    STAGE_START_LINE_PARSED = 1,
    STAGE_HEAD_COMPLETE = 2,
};

// Outcome of the message (GetState).
enum HTTPParseState {
    STATE_IN_PROGRESS = 0,
    STATE_COMPLETE = 1,
    STATE_ERROR = 2,
};

class HTTPParser;

// One HTTP request or response: start line, headers, body pieces, parse
// progress and peer addresses. Filled by HTTPParser from slices of a byte
// stream, then handed by shared pointer to the code that handles it. Not
// thread-safe: its users take turns.
class VRX_API HTTPInfo : private VRXUncopyable {
  public:
    // One stored piece of body. `data` comes from malloc.
    struct DataLengthPair {
        char* data;
        unsigned int length;
    };

    HTTPInfo();
    // Deep copy: the copy shares no storage with `other`. Throws
    // std::bad_alloc when memory runs out.
    HTTPInfo(const HTTPInfo& other);
    ~HTTPInfo() override;

    // 0 and the start line; 1 when it is empty.
    int GetStartLine(std::string& out) const;
    // 0 and the request target; 3002 when it is empty.
    int GetURI(std::string& out) const;
    // Value of the first header named `name` (ASCII case-insensitive) and 0;
    // 1 with `value` untouched when there is none or `name` is null/empty.
    int GetHeaderValue(const char* name, std::string& value) const;
    // Whether a header named `name` lists `token` (ASCII case-insensitive)
    // among its comma-separated values, in any of its lines.
    bool HasHeaderToken(const char* name, const char* token) const;
    // Appends a header (duplicates are kept) and returns 0; 1 for an empty
    // name. An allocation failure is logged and still returns 0.
    int SetHeader(const std::string& name, const std::string& value);
    // Replaces `out` by the header pointers. They stay owned by this record
    // and are valid until it is cleaned or destroyed. Returns 0.
    int GetHeader(std::vector<NameValue*>& out) const;
    // Formats the start line, then `out` = start line, "name: value\r\n"
    // for each header with a non-empty name, and "\r\n". Returns 0.
    int GetHeader(std::string& out);
    // Rebuilds the start line (with its CR LF) from the parsed fields:
    // "METHOD uri HTTP/x.y" or "HTTP/x.y code phrase".
    void FormatStartLine();

    uint64_t GetContentLength() const { return content_length_; }
    // Stage of the head, see HTTPParseStage.
    int GetStatus() const { return stage_; }
    // See HTTPParseState.
    int GetState() const { return state_; }
    ParsingStatus GetParsingStatus() const { return parsing_status_; }
    void SetParsingStatus(const ParsingStatus& status) { parsing_status_ = status; }
    void GetHTTPVersion(int& major, int& minor) const;
    HTTPRequest GetRequestType() const { return request_type_; }
    unsigned int GetStatusCode() const { return status_code_; }
    bool IsRequest() const { return is_request_; }
    // See HTTPEncodingType.
    unsigned int GetEncodingType() const { return encoding_type_; }
    // Bytes of the head with its empty line, once it is complete.
    std::size_t HeadLength() const { return header_text_.size(); }
    // The head as received, with its empty line, once it is complete (the
    // start line may be rebuilt by GetHeader; this never is).
    const std::string& GetHeadText() const { return header_text_; }

    void SetClientIpAddress(const std::string& ip) { client_ip_ = ip; }
    void GetClientIpAddress(std::string& ip) const { ip = client_ip_; }
    void SetMyIpAddress(const std::string& ip) { my_ip_ = ip; }
    void GetMyIpAddress(std::string& ip) const { ip = my_ip_; }
    void SetClientPort(const int& port) { client_port_ = port; }
    void GetClientPort(int& port) const { port = client_port_; }

    // Stores a piece of body. With a Content-Length body it stores at most
    // the bytes still missing, marks the slice done and completes the
    // message when the last byte is in. 0, or 1 when memory runs out
    // (state becomes error).
    int StoreData(const char* data, const unsigned int& length);
    // Sum of the stored piece lengths.
    unsigned int GetProcessedBodySize() const;
    // Bytes of the chunk being received that are still to come; with the
    // stored bytes, the body size that a chunked body's sizes announced so
    // far.
    unsigned int PendingChunkBytes() const { return chunk_remaining_; }
    // Hands the stored body over as one malloc'ed buffer (release with
    // free) and forgets the pieces; `length` gets its size. Null when no
    // bytes are stored, or when memory runs out (the pieces then stay).
    char* GetBody(unsigned int& length);
    // Appends the stored pieces to `out` in order and releases them.
    void ReadBody(std::string& out);
    // Back to the initial state for the next message; the client and local
    // IP addresses are kept.
    void CleanInfo();

    // Parser use only: completes a chunk-size line that began in an earlier
    // slice. Returns 0 when `data` holds the line's end: `consumed` is the
    // count of bytes up to and including its LF, and the chunk size text
    // holds the whole line without CR LF. Returns 1 when the line goes on
    // past `data` (all of it is taken, `consumed` = `length`), 2 when the
    // completed line is empty.
    int GetHex(const char* data, const unsigned int& length, unsigned int& consumed);

  private:
    friend class HTTPParser;

    void ReleaseBody();

    std::string header_text_;  // raw head bytes up to and including the empty line
    std::string start_line_;
    std::string uri_;
    HTTPRequest request_type_;
    unsigned int status_code_;
    int major_version_;
    int minor_version_;
    bool is_request_;
    // Head bytes taken from earlier slices while the head is incomplete;
    // body bytes stored so far while a Content-Length body is read.
    uint64_t consumed_;
    // Header slots reserved with the first header.
    static constexpr std::size_t kUsualHeaders = 8;
    std::vector<NameValue*> headers_;
    std::vector<DataLengthPair*> body_;
    uint64_t content_length_;
    unsigned int body_offset_;  // where the body begins in the current slice
    unsigned int encoding_type_;
    unsigned int chunk_skip_;       // bytes of a chunk's CR LF still to skip
    unsigned int chunk_remaining_;  // bytes of the current chunk still to come
    std::string chunk_size_text_;   // size line received so far
    int stage_;
    int state_;
    ParsingStatus parsing_status_;
    std::string client_ip_;
    std::string my_ip_;
    int client_port_;
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
