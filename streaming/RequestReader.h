#ifndef VRX_STREAMING_REQUESTREADER_H
#define VRX_STREAMING_REQUESTREADER_H

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "streaming/ReadBufferPool.h"
#include "streaming/StreamingTypes.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace streaming {

// Bytes read at a time, and dropped, after a complete request: the read
// only serves to notice the peer going away.
constexpr unsigned int kWatchReadBytes = 512;

// The request side of one connection: the read buffer (from the
// ReadBufferPool, given back as soon as nothing more is read into it) and
// the incremental parse of head and body into HTTPInfo. No I/O: its owner
// (IncomingSession) reads into the spaces it hands out and reports what
// arrived, under its own mutex.
class RequestReader {
  public:
    enum HeadResult {
        HEAD_BAD,        // malformed: answer 400
        HEAD_TOO_LARGE,  // kMaxHeadBytes read without a complete head: 400
        HEAD_PARTIAL,    // read on
        HEAD_COMPLETE,
    };

    RequestReader();
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // False once the buffer is given back (or none could be mapped).
    bool HasBuffer() const { return buffer_ != nullptr; }
    // Where the next read of the head goes: capped so that the head stays
    // within kMaxHeadBytes (a head that fits is never cut off).
    boost::asio::mutable_buffer HeadSpace();
    boost::asio::mutable_buffer BodySpace() { return {buffer_, kReadBufferSize}; }
    boost::asio::mutable_buffer WatchSpace() { return {watch_, sizeof(watch_)}; }

    HeadResult OnHeadBytes(unsigned int bytes);
    // False when the body is malformed.
    bool OnBodyBytes(unsigned int bytes);
    // A read into the buffer that is not parsed (the connection lingers).
    void OnDroppedBytes(unsigned int bytes);
    // The body bytes parsed so far and not yet handed on.
    char* Body(unsigned int& length) { return info_->GetBody(length); }
    bool Complete() const { return info_->GetState() == utils::STATE_COMPLETE; }
    // A complete request without body, and no byte beyond its head read.
    bool HeadOnly() const;
    // The client sends nothing after this request: it said "Connection:
    // close", or spoke HTTP/1.0 without keep-alive.
    bool ClientCloses() const;
    // The application's record of the head (null when memory runs out).
    ReqHeaderInfo* FormHeader();
    // Notes the peer's address in the request; its text, empty when it
    // cannot be written.
    std::string SetPeer(const boost::asio::ip::tcp::endpoint& peer);
    // Nothing more is read into the buffer: the next connection can have it.
    void ReleaseBuffer();

  private:
    // How far from its start buffer_ may be non-zero or resident; declared
    // first because buffer_'s initialiser sets it.
    unsigned int high_ = 0;
    char* buffer_;                 // kReadBufferSize bytes; null once no more is read
    unsigned int dirty_ = 0;       // bytes of buffer_ written by the last head read
    unsigned int head_bytes_ = 0;  // bytes read while the head was incomplete
    boost::shared_ptr<utils::HTTPInfo> info_;
    char watch_[kWatchReadBytes];
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
