#ifndef VRX_STREAMING_RESPONSEREADER_H
#define VRX_STREAMING_RESPONSEREADER_H

#include <boost/shared_ptr.hpp>
#include <string>

#include "streaming/StreamingTypes.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace streaming {

// A response head not complete within this many bytes is refused.
constexpr unsigned int kMaxResponseHeadBytes = 64 * 1024;

// The response side of a client session, without I/O: feeds received
// slices to the incremental parser, bounds the head, tells when the
// message is complete and keeps the bytes that followed an interim
// ("100 Continue") head for the final response. Not thread-safe.
class VRX_API ResponseReader {
  public:
    enum Outcome {
        FEED_OK = 0,
        FEED_MALFORMED = 1,  // the parser refused the input
        FEED_HEAD_TOO_LARGE = 2,
    };

    ResponseReader();

    // The method of the request sent: a HEAD answer has no body.
    void SetRequestType(HTTPRequest type) { request_type_ = type; }
    HTTPRequest GetRequestType() const { return request_type_; }

    // One received slice (any length). Once an outcome other than FEED_OK
    // was returned the response is lost; feed nothing more.
    Outcome Feed(const char* data, unsigned int length);
    // Bytes that may be read before the head is complete without passing
    // its bound (never 0 while the head is incomplete and FEED_OK).
    unsigned int HeadRoom() const;

    bool HeadComplete() const;
    // The head has arrived and no body follows it or the body is all in:
    // always for HEAD requests and for 1xx, 204 and 304 answers (RFC 7230
    // 3.3.3), whatever their Content-Length says.
    bool Complete() const;
    unsigned int StatusCode() const;
    // An interim head that a final response follows.
    bool IsInterim() const;
    // The parsed record (for FormResponseHeaderInfo).
    const boost::shared_ptr<utils::HTTPInfo>& Info() const { return info_; }
    // The body bytes parsed since the last call, malloc'ed (the receiver
    // frees them), or null and 0.
    char* TakeBody(unsigned int& length);

    // Starts over for the response after an interim head; the bytes that
    // came after that head are fed first. FEED_OK when there were none.
    Outcome NextResponse();

  private:
    boost::shared_ptr<utils::HTTPInfo> info_;
    HTTPRequest request_type_ = utils::HTTP_UNKNOWN;
    std::string head_bytes_;  // this response's bytes until its head completed
    std::string carry_;       // bytes after an interim head
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
