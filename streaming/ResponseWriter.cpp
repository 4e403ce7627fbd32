#include "streaming/ResponseWriter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "streaming/SigpipeBlock.h"

namespace vrx_upnp {
namespace streaming {

namespace {

constexpr const char* kInternalErrorHead = "HTTP/1.1 500 Internal Server Error\r\n\r\n";

}  // namespace

ResponseWriter::~ResponseWriter() {
    for (Piece& w : queue_) {
        Release(w, w.last);
    }
    CloseFile();
}

void ResponseWriter::Release(Piece& w, bool free_caller_data) {
    std::free(w.frame);
    w.frame = nullptr;
    w.file = -1;  // the adopted file, closed with the writer
    if (free_caller_data) {
        std::free(w.caller_data);
        w.caller_data = nullptr;
    }
}

bool ResponseWriter::HeadReplaceable() const {
    const bool back_started = in_flight_ && queue_.size() == 1;
    return !queue_.empty() && queue_.back().is_head && !back_started;
}

int ResponseWriter::QueueHead(const ResHeaderInfo* header, bool last) {
    const bool replace = HeadReplaceable();
    Piece w;
    w.is_head = true;
    w.last = last;
    w.head.reserve(1024);
    const int result = FormResHeader(header, w.head);
    if (result != STREAMING_SUCCESS) {
        w.head = kInternalErrorHead;
        w.last = true;
    } else {
        if (header->status_code == 100) {
            w.last = false;
            w.is_continue = true;
        }
        // The head announces chunked coding for any method (a POST's answer
        // too), so the payloads are framed for any method: RFC 7230 3.3.1.
        chunked_ = IsChunkedCoding(header->transfer_encoding) && header->version == HTTP_1_1;
    }
    started_ = started_ || !w.is_continue;
    final_ = w.last;
    if (replace) {
        queue_.back() = std::move(w);
    } else {
        queue_.push_back(std::move(w));
    }
    return result;
}

bool ResponseWriter::QueuePayload(char* data, unsigned int length, bool last) {
    Piece w;
    w.last = last;
    w.caller_data = data;
    if (!chunked_) {
        w.data = data;
        w.length = length;
        queue_.push_back(std::move(w));
        final_ = last;
        return true;
    }
    // The chunks are written from the caller's buffer between size lines
    // and CR LFs of a small frame of our own: a copy of the data would
    // double what a connection holds while its reader is slow.
    const unsigned int chunks = (length + kChunkSize - 1) / kChunkSize;
    const std::size_t frame_bytes =
        static_cast<std::size_t>(chunks) * kMaxChunkFrameBytes + (last ? kLastChunkLength : 0);
    char* frame = CalculateChunkedBufferLength(length, last) == 0
                      ? nullptr
                      : static_cast<char*>(std::malloc(frame_bytes));
    if (frame == nullptr) {
        return false;
    }
    w.segments.reserve(static_cast<std::size_t>(chunks) * 3 + 1);
    char* next = frame;
    unsigned int total = 0;
    auto add = [&](const char* bytes, unsigned int count) {
        w.segments.push_back({bytes, count});
        total += count;
    };
    for (unsigned int offset = 0; offset < length;) {
        const unsigned int piece = std::min(kChunkSize, length - offset);
        const unsigned int line = FormChunkSizeLine(next, piece);
        add(next, line);
        next += line;
        add(data + offset, piece);
        std::memcpy(next, "\r\n", 2);
        add(next, 2);
        next += 2;
        offset += piece;
    }
    if (last) {
        std::memcpy(next, kLastChunk, kLastChunkLength);
        add(next, kLastChunkLength);
    }
    w.frame = frame;
    w.length = total;
    queue_.push_back(std::move(w));
    final_ = last;
    return true;
}

int ResponseWriter::AdoptFile(int fd) {
    if (chunked_ || (file_ >= 0 && fd != file_)) {
        return INVALID_PARAMS;
    }
    // Taken over, so that no close by the caller can let the number name
    // another file while a piece is in flight.
    file_ = fd;
    return STREAMING_SUCCESS;
}

void ResponseWriter::QueueFile(long long offset, unsigned int length, bool last) {
    Piece w;
    w.file = file_;
    w.offset = offset;
    w.length = length;
    w.last = last;
    queue_.push_back(std::move(w));
    final_ = last;
}

void ResponseWriter::CloseFile() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
}

void ResponseWriter::BeginFront() {
    in_flight_ = true;
    Piece& w = queue_.front();
    w.written = 0;
    // Held back until the first payload bytes join it (or until the
    // payload_sent after it has queued none): one segment, not two.
    held_ = w.is_head && !w.last && !w.is_continue;
}

std::vector<boost::asio::const_buffer> ResponseWriter::RestOfChunks(const Piece& w) {
    // What is left of the chunks, from the first segment not fully written.
    std::vector<boost::asio::const_buffer> rest;
    rest.reserve(w.segments.size());
    std::size_t skip = w.written;
    for (const Piece::Segment& segment : w.segments) {
        if (skip >= segment.length) {
            skip -= segment.length;
            continue;
        }
        rest.emplace_back(segment.data + skip, segment.length - skip);
        skip = 0;
    }
    return rest;
}

bool ResponseWriter::WriteSomeNow(boost::system::error_code& error, std::size_t& bytes) {
    Piece& w = queue_.front();
    int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    std::array<iovec, kMaxSendSegments> segments;
    std::size_t count = 0;
    auto add = [&](const char* data, std::size_t length) {
        segments[count].iov_base = const_cast<char*>(data);
        segments[count].iov_len = length;
        ++count;
    };
    if (w.is_head) {
        add(w.head.data() + w.written, w.head.size() - w.written);
        flags |= held_ ? MSG_MORE : 0;
    } else {
        held_ = false;
        if (w.segments.empty()) {
            add(w.data + w.written, w.length - w.written);
        } else {
            for (const boost::asio::const_buffer& rest : RestOfChunks(w)) {
                if (count == segments.size()) {
                    break;  // the rest goes with the next write
                }
                add(static_cast<const char*>(rest.data()), rest.size());
            }
        }
    }
    msghdr message{};
    message.msg_iov = segments.data();
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(socket_.Fd(), &message, flags);
    bytes = n > 0 ? static_cast<std::size_t>(n) : 0;
    error = n < 0 ? boost::system::error_code(errno, boost::system::system_category())
                  : boost::system::error_code();
    return error != boost::asio::error::would_block && error != boost::asio::error::try_again &&
           error != boost::asio::error::interrupted;
}

ResponseWriter::Outcome ResponseWriter::OnWritten(const boost::system::error_code& error,
                                                  std::size_t bytes) {
    Piece& front = queue_.front();
    front.written += static_cast<unsigned int>(bytes);
    const std::size_t total = front.is_head ? front.head.size() : front.length;
    if (!error && front.written < total) {
        return {Outcome::MORE, 0, nullptr};
    }
    Piece w = PopFront();
    if (w.is_head) {
        if (error) {
            return {Outcome::FAILED, 0, "head write"};
        }
        if (w.last) {
            return {Outcome::FINAL_SENT, 0, nullptr};
        }
        return {w.is_continue ? Outcome::CONTINUE_SENT : Outcome::HEAD_SENT, 0, nullptr};
    }
    Release(w, w.last);
    Uncork();
    if (error) {
        return {Outcome::FAILED, 0, "payload write"};
    }
    return {w.last ? Outcome::FINAL_SENT : Outcome::PAYLOAD_SENT, w.written, nullptr};
}

ResponseWriter::Outcome ResponseWriter::OnFileWritable(boost::system::error_code& error) {
    if (!SendFileSome(error)) {
        return {Outcome::MORE, 0, nullptr};
    }
    Piece w = PopFront();
    Release(w, false);
    if (error) {
        Uncork();
        return {Outcome::FAILED, 0, "file write"};
    }
    if (w.last) {
        // Still corked: the FIN leaves in the segment of the last bytes, so
        // the client sees the end with them and does not close first.
        return {Outcome::FINAL_SENT, 0, nullptr};
    }
    Uncork();
    return {Outcome::PAYLOAD_SENT, w.written, nullptr};
}

bool ResponseWriter::SendFileSome(boost::system::error_code& error) {
    Piece& w = queue_.front();
    held_ = false;  // the first bytes take along what a head left waiting
    if (w.last) {
        // Only full segments, and the FIN in the segment of the last bytes.
        // Earlier pieces go uncorked: a cork slows sendfile down, and their
        // last segment is pushed at once anyway.
        Cork();
    }
    SigpipeBlock no_sigpipe;
    while (!error && w.written < w.length) {
        off_t offset = static_cast<off_t>(w.offset + w.written);
        const ssize_t n = ::sendfile(socket_.Fd(), w.file, &offset, w.length - w.written);
        if (n > 0) {
            w.written += static_cast<unsigned int>(n);
        } else if (n == 0) {
            break;  // the file ended before the piece: payload_sent tells how far
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        } else if (errno != EINTR) {
            no_sigpipe.NoteError(errno);
            error = boost::system::error_code(errno, boost::system::system_category());
        }
    }
    return true;
}

ResponseWriter::Piece ResponseWriter::PopFront() {
    Piece w = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ = false;
    return w;
}

bool ResponseWriter::WritableNow() const {
    pollfd ready{socket_.Fd(), POLLOUT, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

void ResponseWriter::Cork() {
    if (!corked_) {
        int one = 1;
        corked_ = ::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_CORK, &one, sizeof one) == 0;
    }
}

void ResponseWriter::Push() {
    Uncork();
    if (held_) {
        // Setting TCP_NODELAY sends what waits in the socket at once.
        int one = 1;
        ::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        held_ = false;
    }
}

void ResponseWriter::Uncork() {
    if (corked_) {
        int zero = 0;
        ::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
        corked_ = false;
    }
}

}  // namespace streaming
}  // namespace vrx_upnp
