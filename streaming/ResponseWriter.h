#ifndef VRX_STREAMING_RESPONSEWRITER_H
#define VRX_STREAMING_RESPONSEWRITER_H

#include <sys/socket.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "streaming/HeaderUtils.h"
#include "streaming/LazySocket.h"
#include "streaming/StreamingTypes.h"

namespace vrx_upnp {
namespace streaming {

// Frame bytes of one chunk: its size line (at most kMaxChunkSizeDigits and
// CR LF) and the CR LF after its data.
constexpr unsigned int kMaxChunkFrameBytes = kMaxChunkSizeDigits + 4;
// Buffers handed to one send at most (as many as Asio's own writes take).
constexpr std::size_t kMaxSendSegments = 64;

// The response side of one connection: the queue of what the application
// registered (heads, buffer payloads framed as chunks when the head says
// so, spans of a file) and the writes that put it on the socket, one piece
// at a time in registration order. A response head waits in the socket
// (MSG_MORE) until the first payload bytes join it; file pieces go out
// with sendfile, the last one corked so that the FIN leaves with its bytes.
//
// Not locked itself: its owner (IncomingSession) calls every member under
// its own mutex, and starts every operation on the socket under it.
class ResponseWriter {
  public:
    struct Piece {
        bool is_head = false;
        bool is_continue = false;  // a "100" head: the body is read after it
        bool last = false;
        std::string head;             // head text
        char* data = nullptr;         // what goes on the wire for a payload
        unsigned int length = 0;      // bytes on the wire (file: of the span)
        char* caller_data = nullptr;  // the caller's buffer (freed when final)
        char* frame = nullptr;        // size lines and CR LFs of the chunks, ours
        struct Segment {
            const char* data;
            unsigned int length;
        };
        std::vector<Segment> segments;  // a chunked payload: frame and caller bytes in turn
        unsigned int written = 0;
        int file = -1;  // a file piece: sent from the adopted file
        long long offset = 0;
    };

    // What a finished write means for the session.
    struct Outcome {
        enum Kind {
            MORE,           // the front piece is not all out: write (or wait) again
            CONTINUE_SENT,  // a "100" head
            HEAD_SENT,      // a response head that payloads follow
            PAYLOAD_SENT,   // a payload piece; `written` bytes of it
            FINAL_SENT,     // the last piece: the exchange is complete
            FAILED,         // `what` failed with the error
        };
        Kind kind;
        unsigned int written;
        const char* what;
    };

    explicit ResponseWriter(LazySocket& socket) : socket_(socket) {}
    // Releases what is still queued (the caller's buffer of a final
    // payload too) and closes the adopted file.
    ~ResponseWriter();
    ResponseWriter(const ResponseWriter&) = delete;
    ResponseWriter& operator=(const ResponseWriter&) = delete;

    bool Empty() const { return queue_.empty(); }
    bool InFlight() const { return in_flight_; }
    bool Chunked() const { return chunked_; }
    Piece& Front() { return queue_.front(); }
    // A final piece is queued (or written): nothing more is taken.
    bool Finished() const { return final_; }
    // A response head other than a "100" is queued (or written).
    bool ResponseStarted() const { return started_; }
    // A head is taken unless a final piece is queued or a response head is
    // on its way already; one not yet started is replaced: a second one
    // would be read as body.
    bool TakesHead() const { return !final_ && (!started_ || HeadReplaceable()); }

    // Queues (or replaces) a response head: FormResHeader's result, on
    // failure a final 500 head instead.
    int QueueHead(const ResHeaderInfo* header, bool last);
    // Queues a payload from the caller's buffer; false when the chunk frame
    // cannot be allocated (nothing is queued then).
    bool QueuePayload(char* data, unsigned int length, bool last);
    // Takes `fd` over for the file pieces; INVALID_PARAMS for a chunked
    // answer or another file than the one adopted before.
    int AdoptFile(int fd);
    void QueueFile(long long offset, unsigned int length, bool last);
    // Closes the adopted file (no file piece follows).
    void CloseFile();

    // Marks the front piece in flight; a head that payloads follow is held
    // back for them. The caller then starts WriteSome or, for a file, WaitWritable.
    void BeginFront();
    // The rest of the front buffer piece, written with one async_write_some.
    template <class Handler>
    void WriteSome(Handler&& done) {
        Piece& w = queue_.front();
        if (w.is_head) {
            // A head that payloads follow waits in the socket (MSG_MORE)
            // until the first payload bytes push it out with them: one
            // segment, and no cork to set and clear.
            socket_.Registered().async_send(
                boost::asio::buffer(w.head.data() + w.written, w.head.size() - w.written),
                held_ ? MSG_MORE : 0, std::forward<Handler>(done));
            return;
        }
        held_ = false;  // this write pushes out what a head left waiting
        if (w.segments.empty()) {
            socket_.Registered().async_write_some(
                boost::asio::buffer(w.data + w.written, w.length - w.written),
                std::forward<Handler>(done));
            return;
        }
        socket_.Registered().async_write_some(RestOfChunks(w), std::forward<Handler>(done));
    }
    // WriteSome done now, as far as the socket takes it (at most
    // kMaxSendSegments pieces of a chunked payload): false when it takes
    // nothing yet (WriteSome then waits for room).
    bool WriteSomeNow(boost::system::error_code& error, std::size_t& bytes);
    template <class Handler>
    void WaitWritable(Handler&& done) {
        socket_.Registered().async_wait(boost::asio::ip::tcp::socket::wait_write,
                                        std::forward<Handler>(done));
    }
    // `done` once the socket can take bytes: a socket that can take them
    // now gets no new readiness edge to wake a wait, so it is answered at
    // once (posted, as the caller may hold its locks).
    template <class Handler>
    void WhenWritable(Handler&& done) {
        if (WritableNow()) {
            boost::asio::post(socket_.GetExecutor(), [done] { done(boost::system::error_code()); });
            return;
        }
        WaitWritable(std::forward<Handler>(done));
    }
    // After a WriteSome of the front buffer piece wrote `bytes`; takes
    // the piece out once it is done or failed.
    Outcome OnWritten(const boost::system::error_code& error, std::size_t bytes);
    // After the socket became writable for the front file piece: sends
    // what it takes. `error` is the wait's, and then the send's.
    Outcome OnFileWritable(boost::system::error_code& error);

    void Cork();
    void Uncork();
    // Sends what the socket holds back (cork, or a head written with
    // MSG_MORE) now: no payload follows it yet.
    void Push();
    // The FIN pushes out whatever the socket still holds.
    void ForgetCork() {
        corked_ = false;
        held_ = false;
    }

    // Frees what a piece owns; the caller's buffer too when asked.
    static void Release(Piece& w, bool free_caller_data);

  private:
    bool WritableNow() const;
    // A head queued but not started yet, which a new head replaces.
    bool HeadReplaceable() const;
    static std::vector<boost::asio::const_buffer> RestOfChunks(const Piece& w);
    // Sends of the front file piece what the socket takes: false when it
    // is full, true when the piece is done, failed or the file ended first.
    bool SendFileSome(boost::system::error_code& error);
    // Takes the front piece out; not in flight any more.
    Piece PopFront();

    LazySocket& socket_;
    std::deque<Piece> queue_;  // front is in flight when in_flight_
    bool in_flight_ = false;
    bool chunked_ = false;
    bool final_ = false;
    bool started_ = false;
    bool corked_ = false;  // the socket sends only full segments (file pieces)
    bool held_ = false;    // a head waits in the socket (MSG_MORE) for the first payload bytes
    int file_ = -1;        // the file the pieces come from, taken over from the caller
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
