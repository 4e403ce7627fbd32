#ifndef VRX_STREAMING_HEADERUTILS_H
#define VRX_STREAMING_HEADERUTILS_H

// Conversion between parsed messages and the header records, head forming,
// chunked framing and URI unescaping. Pure functions: no I/O, no state.

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "streaming/StreamingTypes.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"
#include "utils/NameValue.h"

namespace vrx_upnp {
namespace streaming {

using utils::HTTPInfo;
using utils::NameValue;

// Size of one chunk and of the sessions' read and write buffers.
constexpr unsigned int kChunkSize = 0x80000;
// Bytes a chunk adds besides its data: "80000" and two CR LF.
constexpr unsigned int kChunkOverhead = 9;
// The last chunk: "0\r\n\r\n".
constexpr const char* kLastChunk = "0\r\n\r\n";
constexpr unsigned int kLastChunkLength = 5;

// Request record of a parsed request (release with FreeRequestHeader), or
// null when the uri is missing or memory runs out. Version 1.0 only for an
// exact HTTP/1.0, else 1.1.
VRX_API ReqHeaderInfo* FormRequestHeaderInfo(const boost::shared_ptr<HTTPInfo>& info);
// Response record of a parsed response (release with FreeResponseHeader),
// or null. Version 1.1 only for an exact HTTP/1.1, else 1.0.
VRX_API ResHeaderInfo* FormResponseHeaderInfo(const boost::shared_ptr<HTTPInfo>& info);

// Move the well-known headers (names compared ignoring ASCII case) out of
// `headers` into the record; the last of repeated headers wins. A
// Content-Length that is not a whole signed decimal number is stored as 0.
VRX_API void GetHeaderValues(std::vector<NameValue*>& headers, ReqHeaderInfo* info);
VRX_API void GetHeaderValues(std::vector<NameValue*>& headers, ResHeaderInfo* info);
// Empties `headers` onto the end of *list as stArgument nodes (value null
// when empty).
VRX_API void FormAdditionalHeaders(std::vector<NameValue*>& headers, stArgument** list);
// 1 and `value` (empty for a null value) for the first node named `name`
// (ignoring case); 0 when there is none, for a null list or an empty name.
VRX_API int GetResponseAdditionalHeaders(const stArgument* list, const std::string& name,
                                         std::string& value);

// Response head text into `out` (replaced): 0, or INVALID_PARAMS for a null
// record, a version other than 0/1 or a status code without a phrase.
VRX_API int FormResHeader(const ResHeaderInfo*& info, std::string& out);
// Request head text appended to `out`: 0, or 1 for a null record, a method
// other than GET/HEAD/POST or a version other than 0/1.
VRX_API int FormReqHeader(const ReqHeaderInfo*& info, std::string& out);
// Reason phrase of a code of the status table, or null for any other code.
VRX_API const char* GetStatusString(const unsigned int& code);
// "GET ", "HEAD ", "POST ", or null.
VRX_API const char* GetRequest(const HTTPRequest& type);

// True for a transfer coding equal to "chunked" ignoring case.
VRX_API bool IsChunkedCoding(const char* transfer_encoding);

// "name: value\r\n" when both are set.
VRX_API void AppendHeader(const char* name, const char* value, std::string& out);
// The same for each node with a value.
VRX_API void AppendHeader(const stArgument* list, std::string& out);
// "Content-Length: n\r\n" unless n is 0 or the coding is chunked.
VRX_API void GetContentLengthHeader(const long long& length, const char* transfer_encoding,
                                    std::string& out);
// "Transfer-Encoding: x\r\n" for HTTP/1.1 with a coding set.
VRX_API void GetTransferEncodingHeader(const char* transfer_encoding, const HTTPVersion& version,
                                       std::string& out);

// Upper bound of the bytes needed to frame `length` bytes in chunks of at
// most kChunkSize (plus the last chunk when `last`); 0 when that does not
// fit in an unsigned int.
VRX_API unsigned int CalculateChunkedBufferLength(const unsigned int& length, const bool& last);
// Hexadecimal digits of the largest chunk size (any 32-bit length).
constexpr unsigned int kMaxChunkSizeDigits = 8;
// Writes the size line of a chunk of `length` bytes ("%X\r\n", no NUL) at
// `out`, which must hold kMaxChunkSizeDigits + 2 bytes; returns its length.
VRX_API unsigned int FormChunkSizeLine(char* out, const unsigned int& length);
// Writes one chunk (its size line, the data, "\r\n") at `out`, which must
// hold length + 4 + the size's hex digits (length + kChunkOverhead for a
// length up to kChunkSize); adds the bytes written to `written`. Any 32-bit
// `length` is framed correctly.
VRX_API void FormChunkedPacket(char* out, const char* data, const unsigned int& length,
                               unsigned int& written);

// 0..15 for a hexadecimal digit of either case, 0 for anything else.
VRX_API int HexToInt(char c);
// Decodes "%XX" escapes in place; a "%" without two hex digits is kept and
// "+" is not decoded. Null or empty input is left alone.
VRX_API void UnEscapeURI(char* uri);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
