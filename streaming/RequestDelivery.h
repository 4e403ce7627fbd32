#ifndef VRX_STREAMING_REQUESTDELIVERY_H
#define VRX_STREAMING_REQUESTDELIVERY_H

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "streaming/RequestReader.h"

namespace vrx_upnp {
namespace streaming {

class IncomingSession;

// The request side of one session: the reads on its socket (the head, the
// body, and once the request is complete one small watch read that notices
// the peer going away and drains while the connection lingers) and the
// hand-over of head and body to the application (request_received,
// payload_received), after which the writes the callback registered go out
// and the next read starts.
//
// A part of its IncomingSession, working on the session's socket, writer
// and time-outs: every member expects the session's mutex to be held,
// except OnRead, the completion of every read, which takes it. Callbacks
// run with the mutex released.
class RequestDelivery {
  public:
    enum ReadKind { READ_HEAD, READ_BODY, READ_WATCH };

    explicit RequestDelivery(IncomingSession& session) : session_(session) {}
    RequestDelivery(const RequestDelivery&) = delete;
    RequestDelivery& operator=(const RequestDelivery&) = delete;

    RequestReader& Reader() { return reader_; }
    bool HeadReceived() const { return head_received_; }
    // request_received or payload_received is running.
    bool InCallback() const { return in_callback_; }
    const std::string& PeerIp() const { return peer_ip_; }
    bool ReadPending() const { return read_in_flight_; }
    // A read into the buffer (head or body) is pending.
    bool BufferReadPending() const { return read_in_flight_ && read_kind_ != READ_WATCH; }
    bool BodyReadPending() const { return read_in_flight_ && read_kind_ == READ_BODY; }
    // The watch read found bytes after the complete request.
    bool BytesBeyondRequest() const { return beyond_request_; }
    // The read done at once on the connection took less than it had room
    // for: the socket held nothing more then.
    bool FirstReadEmptied() const { return first_read_emptied_; }

    // The first read of the head, done at once; the head time-out (ending
    // at `head_deadline`) is armed only when a head is still to come. True
    // when the read is done: the caller hands `error` and `bytes` to
    // OnRead once it has released the lock.
    bool ReadFirstHead(std::chrono::steady_clock::time_point head_deadline,
                       boost::system::error_code& error, std::size_t& bytes);
    // Starts a read of `kind`, unless one is pending or the session ends.
    void Read(ReadKind kind);
    // The watch read; also drains while the connection lingers.
    void StartWatchRead();
    // Every read's completion; the head's and the body's go on below.
    void OnRead(ReadKind kind, const boost::system::error_code& error, std::size_t bytes);

  private:
    void ArmHeadTimeout();
    // The members below get the session's lock held and may release it.
    void OnHeadRead(std::unique_lock<std::mutex>& lock, const boost::system::error_code& error,
                    unsigned int bytes);
    void OnBodyRead(std::unique_lock<std::mutex>& lock, const boost::system::error_code& error,
                    unsigned int bytes);
    // Hands the head to the application, then starts what follows.
    void DeliverHead(std::unique_lock<std::mutex>& lock);
    void AfterCallback(std::unique_lock<std::mutex>& lock, bool complete, bool after_head);
    void AfterRequestComplete();
    void BodyParseFailed(std::unique_lock<std::mutex>& lock);
    // A read that completed while lingering: reads on, or ends the linger
    // (unlocking).
    void DrainOn(std::unique_lock<std::mutex>& lock, const boost::system::error_code& error,
                 std::size_t bytes);

    IncomingSession& session_;
    RequestReader reader_;
    std::string peer_ip_;
    std::chrono::steady_clock::time_point head_deadline_;
    bool head_timer_armed_ = false;
    bool head_received_ = false;
    bool has_expect_ = false;
    bool in_callback_ = false;
    bool read_in_flight_ = false;
    bool beyond_request_ = false;
    bool first_read_emptied_ = false;
    ReadKind read_kind_ = READ_HEAD;  // of the read in flight
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
