#include "apps/mediahost/catalog/ProbeHelper.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "apps/mediahost/catalog/ProbeCancel.h"
#include "apps/mediahost/catalog/ProbeMessage.h"

extern char** environ;

namespace mediahost {

namespace {

// Reads of an answer in pieces of at most this size (one piece holds a
// probe's answer).
constexpr size_t kReadPiece = 16 * 1024;
// Without a pidfd, how often a reaper looks whether the helper has exited.
constexpr std::chrono::milliseconds kReapPoll{5};

int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

std::unique_ptr<ProbeHelper> ProbeHelper::Start(const std::string& program) {
    int fds[2];
    // Close-on-exec: no other helper may hold this one's socket open, or it
    // would not see its end of input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The host's threads block its stop signals to wait for them; the
    // helper gets the default dispositions and no blocked signals.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return nullptr;
    }
    return std::unique_ptr<ProbeHelper>(new ProbeHelper(pid, fds[0]));
}

ProbeHelper::~ProbeHelper() {
    ::close(fd_);
    if (!Reap(kExitTime)) {
        Kill();
    }
}

bool ProbeHelper::Gone() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

bool ProbeHelper::SendSome(const std::string& message, size_t& sent) {
    while (sent < message.size()) {
        ssize_t n =
            ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else if (n < 0 && errno != EINTR) {
            return false;  // EPIPE, ECONNRESET: it is not reading any more
        }
    }
    return true;
}

ProbeHelper::Outcome ProbeHelper::Exchange(const std::vector<std::string>& messages,
                                           std::vector<std::string>& bodies,
                                           std::chrono::milliseconds timeout,
                                           const ProbeCancel* cancel) {
    bodies.clear();
    if (messages.empty()) {
        return Outcome::kAnswered;
    }
    if (cancel != nullptr && cancel->Fired()) {
        Kill();
        return Outcome::kCancelled;
    }
    int cancel_fd = cancel != nullptr ? cancel->Fd() : -1;
    Clock::time_point deadline = Clock::now() + timeout;
    Outcome failure = Outcome::kFailed;
    // Messages wholly sent, and bytes of the next one; sending and reading
    // go on together, so a helper blocked on writing a large answer is
    // never waited for while it waits for us.
    size_t written = 0, sent = 0;
    bool writable = true;
    std::string in;
    // On the stack: a fresh heap block per answer cost more than the answer.
    char piece[kReadPiece];
    for (;;) {
        size_t head = 0, length = 0;
        ProbeMessage::Result r = ProbeMessage::ParseHead(in.data(), in.size(), head, length);
        if (r == ProbeMessage::Result::kBad) {
            break;
        }
        if (r == ProbeMessage::Result::kDone && in.size() >= head + length) {
            // An answer to a request not yet sent, or bytes past the last
            // answer: the helper is not following the protocol.
            if (bodies.size() >= written ||
                (bodies.size() + 1 == messages.size() && in.size() > head + length)) {
                break;
            }
            bodies.push_back(in.substr(head, length));
            in.erase(0, head + length);
            if (bodies.size() == messages.size()) {
                return Outcome::kAnswered;
            }
            deadline = Clock::now() + timeout;
            continue;
        }
        if (r == ProbeMessage::Result::kDone && in.capacity() < head + length) {
            in.reserve(head + length);
        }
        bool sending = writable && written < messages.size();
        pollfd p[2] = {{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                       {cancel_fd, POLLIN, 0}};
        int n = ::poll(p, cancel_fd >= 0 ? 2 : 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // late
        }
        if (cancel_fd >= 0 && p[1].revents != 0) {
            failure = Outcome::kCancelled;
            break;
        }
        if (sending && (p[0].revents & POLLOUT) != 0) {
            while (writable && written < messages.size()) {
                writable = SendSome(messages[written], sent);
                if (!writable || sent < messages[written].size()) {
                    break;
                }
                ++written;
                sent = 0;
            }
            // Not reading any more: what it answered before is still to
            // be read, and its end of the socket then reads as closed.
        }
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t got = ::recv(fd_, piece, sizeof(piece), MSG_DONTWAIT);
            if (got > 0) {
                in.append(piece, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                failure = in.empty() ? Outcome::kGone : Outcome::kFailed;
                break;
            }
        }
    }
    Kill();
    return failure;
}

void ProbeHelper::Kill() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        Reap(kExitTime);
    }
}

bool ProbeHelper::Reap(std::chrono::milliseconds within) {
    if (reaped_) {
        return true;
    }
    Clock::time_point deadline = Clock::now() + within;
#ifdef SYS_pidfd_open
    // The helper is our child and not reaped yet: its pid cannot be reused.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#else
    int pidfd = -1;
#endif
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            break;
        }
        int left = Remaining(deadline);
        if (left == 0) {
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            auto pause =
                std::min<std::chrono::milliseconds>(kReapPoll, std::chrono::milliseconds(left));
            timespec ts{0, static_cast<long>(pause.count()) * 1000000L};
            ::nanosleep(&ts, nullptr);
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return reaped_;
}

}  // namespace mediahost
