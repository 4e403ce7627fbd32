/*
 * Reads framed requests from the input descriptor into a buffer and answers them one by one in the
 * order they came. Answers gather in held_, which two threads may write out: the reading loop when
 * no more input waits or enough is held, and the watcher when the oldest answer has waited long
 * enough. Both write under mutex_, so answers are not interleaved. A failed write is remembered
 * and ends the loop at that answer or the next.
 */
#include "apps/mediahost/probe/ProbeServer.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "apps/mediahost/catalog/ProbeFields.h"
#include "apps/mediahost/probe/FfmpegProbe.h"
#include "apps/mediahost/probe/FfmpegThumbnail.h"

namespace mediahost {

namespace {

constexpr size_t kReadPiece = 64 * 1024;

}  // namespace

// An empty string means the request could not be understood, which makes Run() stop with
// kBadInput. A file that cannot be read is no such case: the failure is passed into the answer as
// a flag.
std::string ProbeServer::Answer(const ProbeMessage::Fields& request) {
    ProbeFields::Request r;
    if (!ProbeFields::ReadRequest(request, r)) {
        return std::string();
    }
    std::string jpeg;
    switch (r.op) {
        case ProbeFields::Op::kProbe: {
            MediaInfo info;
            std::string picture;
            bool read = FfmpegProbe::Probe(r.path, info, r.want_picture ? &picture : nullptr);
            return ProbeMessage::Format(ProbeFields::ProbeAnswer(read, info, picture));
        }
        case ProbeFields::Op::kStill: {
            bool made = FfmpegThumbnail::FromPicture(r.picture, jpeg);
            return ProbeMessage::Format(ProbeFields::ImageAnswer(made, jpeg));
        }
        case ProbeFields::Op::kImage: {
            bool made = FfmpegThumbnail::FromFile(r.path, jpeg);
            return ProbeMessage::Format(ProbeFields::ImageAnswer(made, jpeg));
        }
        case ProbeFields::Op::kFrame: {
            bool made = FfmpegThumbnail::FromVideo(r.path, jpeg);
            return ProbeMessage::Format(ProbeFields::ImageAnswer(made, jpeg));
        }
    }
    return std::string();
}

// After a failed write nothing more is sent, since the output may have been cut inside an answer;
// what is held is then dropped.
void ProbeServer::FlushLocked() {
    if (!held_.empty() && !write_failed_) {
        write_failed_ = !WriteAll(held_);
    }
    held_.clear();
}

bool ProbeServer::Answered(const std::string& answer, bool more) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first answer of a batch sets the time, so later ones cannot postpone the write. The
    // watcher sleeps without a limit while nothing is held and has to be woken here.
    if (held_.empty()) {
        held_since_ = Clock::now();
        changed_.notify_all();
    }
    held_ += answer;
    if (!more || held_.size() >= kMaxHeldBytes) {
        FlushLocked();
    }
    return !write_failed_;
}

void ProbeServer::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (held_.empty()) {
            changed_.wait(lock);
        } else if (Clock::now() - held_since_ >= kHoldTime) {
            FlushLocked();
        } else {
            // The wait releases mutex_, so the batch may have been written and a new one begun
            // meanwhile; the loop therefore checks everything again after waking.
            changed_.wait_until(lock, held_since_ + kHoldTime);
        }
    }
}

// A write may take only part of the data, so the rest is sent in further rounds; an interrupted
// call is repeated.
bool ProbeServer::WriteAll(const std::string& data) const {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(out_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

int ProbeServer::Run() {
    std::thread watcher(&ProbeServer::Watch, this);
    struct Stop {
        ProbeServer* self;
        std::thread& watcher;
        // Runs on each return from Run(), before the thread object is destroyed, which must not
        // happen unjoined. Held answers are written first. The lock is released before join(),
        // because Watch() needs it to see stopping_ and leave.
        ~Stop() {
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->FlushLocked();
                self->stopping_ = true;
            }
            self->changed_.notify_all();
            watcher.join();
        }
    } stop{this, watcher};
    std::string in;
    std::vector<char> piece(kReadPiece);
    for (;;) {
        size_t head = 0, length = 0;
        ProbeMessage::Result r = ProbeMessage::ParseHead(in.data(), in.size(), head, length);
        if (r == ProbeMessage::Result::kBad) {
            return kBadInput;
        }
        if (r == ProbeMessage::Result::kDone && in.size() >= head + length) {
            ProbeMessage::Fields fields;
            std::string answer;
            if (!ProbeMessage::ParseBody(in.substr(head, length), fields) ||
                (answer = Answer(fields)).empty()) {
                return kBadInput;
            }
            in.erase(0, head + length);
            // A whole request read, or more bytes waiting (the rest of a
            // batch): the host reads this answer with the next ones.
            size_t next_head = 0, next_length = 0;
            // With a timeout of 0 this only asks. A closed input can count as waiting too; the
            // answer is then held and written by the guard on the way out.
            pollfd waiting{in_, POLLIN, 0};
            bool more = (ProbeMessage::ParseHead(in.data(), in.size(), next_head, next_length) ==
                             ProbeMessage::Result::kDone &&
                         in.size() >= next_head + next_length) ||
                        ::poll(&waiting, 1, 0) > 0;
            if (!Answered(answer, more)) {
                return kWriteFailed;
            }
            continue;
        }
        pollfd p{in_, POLLIN, 0};
        // The idle time starts anew with each wait, so a slowly arriving request does not end the
        // helper as long as bytes keep coming.
        int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kIdleExit).count()));
        if (ready == 0) {
            return kDone;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kDone;
        }
        // Once the head is known, only the rest of that request is read: with a head of 20, a
        // length of 1000 and 300 bytes present, 720 are wanted. The difference is above 0, as a
        // complete request was handled above.
        size_t want = r == ProbeMessage::Result::kDone
                          ? std::min(piece.size(), head + length - in.size())
                          : piece.size();
        ssize_t n = ::read(in_, piece.data(), want);
        if (n > 0) {
            in.append(piece.data(), static_cast<size_t>(n));
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return kDone;
        }
    }
}

}  // namespace mediahost
