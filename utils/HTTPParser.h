#ifndef VRX_UTILS_HTTPPARSER_H
#define VRX_UTILS_HTTPPARSER_H

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace utils {

// Result codes of Parse.
constexpr int kParseOk = 0;
constexpr int kParseFailed = 1;
constexpr int kParseNoMemory = 3000;

// Longest chunk-size line (without CR LF, extensions included) accepted.
constexpr unsigned int kMaxChunkSizeLineBytes = 4096;

// Incremental HTTP/1.x parser. All progress lives in the HTTPInfo, so any
// slicing of the input gives the same result. Pure: no I/O, no globals.
//
// Calling protocol, per message:
//   1. use a new HTTPInfo, or CleanInfo() one;
//   2. call Parse for every slice received; a non-zero result means the
//      message is malformed and must be abandoned;
//   3. after each call that returned 0, SetParsingStatus(PARSING_CONTINUE);
//   4. the head is complete when GetStatus() is 2, the message when
//      GetState() is 1; stop feeding then. Body bytes may be taken with
//      GetBody/ReadBody at any time.
class VRX_API HTTPParser {
  public:
    // Consumes one slice. 0 (the message may still be incomplete), 1 for
    // malformed input or bad arguments, 3000 when memory runs out while a
    // chunk size is read. Never reads outside [data, data + length).
    static int Parse(void* data, const unsigned int& length, boost::shared_ptr<HTTPInfo>& info);

  private:
    static int HandleHeader(const char* data, unsigned int length, HTTPInfo& info);
    static int HandleFirstLine(const char* data, unsigned int length, HTTPInfo& info);
    static int ParseHTTPRequestLine(HTTPInfo& info);
    static int ParseHTTPStatusLine(HTTPInfo& info);
    static int ParseHTTPHeader(unsigned int length, HTTPInfo& info);
    static int StoreHeader(std::string_view line, HTTPInfo& info);
    static void GetEncodingType(HTTPInfo& info);
    static int HandleBody(const char* data, unsigned int length, HTTPInfo& info);
    static int ParseChunkedHTTPBody(const char* data, unsigned int length, HTTPInfo& info);
    static int CopyRemainingData(const char* data, unsigned int available, HTTPInfo& info);
    static int StoreChunkedData(const char* data, unsigned int length, HTTPInfo& info);
    static int FindChunkLength(const char* start, const char* end, unsigned int& line_length,
                               uint32_t& chunk_size, HTTPInfo& info);
    static int CheckEndOfData(const char* data, uint32_t chunk_size, unsigned int available,
                              HTTPInfo& info);
    static int Fail(HTTPInfo& info);
    static int FailNoCrlf(HTTPInfo& info);
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
