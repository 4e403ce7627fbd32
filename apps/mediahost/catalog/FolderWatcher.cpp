/*
 * Turns inotify events on a folder tree into batched reports of changed paths. Start watches the
 * tree and then starts a thread; Run polls the inotify descriptor and a stop descriptor, Read
 * gathers paths into a set while keeping the watches in step with the folders, and Flush hands the
 * set to the callback once changes settle. Watches and pending paths have no lock: the caller
 * touches them only before the thread starts and after Stop has joined it.
 */
#include "apps/mediahost/catalog/FolderWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mediahost {

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder, so a name that was replaced by a
// file in the meantime is not watched.
constexpr uint32_t kEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                             IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
constexpr size_t kReadBuffer = 64 * 1024;

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

int Depth(const std::string& path) {
    int depth = 0;
    for (char c : path) {
        depth += c == '/';
    }
    return path == "/" ? 0 : depth;
}

}  // namespace

FolderWatcher::~FolderWatcher() {
    Stop();
}

bool FolderWatcher::Start(const std::string& root, ChangeCallback callback, std::string& error) {
    root_ = root;
    callback_ = std::move(callback);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_fd_ < 0 || stop_fd_ < 0) {
        error = std::string("inotify: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // Done before the thread exists, since Watch fills the map that the thread later uses without
    // a lock. An empty map afterwards means that the root itself could not be watched; failures
    // further down are passed over.
    Watch("/", 0);
    if (watches_.empty()) {
        error = "cannot watch " + root_ + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    thread_ = std::thread(&FolderWatcher::Run, this);
    return true;
}

void FolderWatcher::Stop() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        // Makes the stop descriptor readable, which ends the thread's poll. The descriptors are
        // closed only after the join, as the thread still polls them until then. Must not be
        // called from the callback, which runs on the very thread joined here.
        ssize_t n = ::write(stop_fd_, &one, sizeof one);
        (void)n;
        thread_.join();
    }
    if (inotify_fd_ >= 0) {
        ::close(inotify_fd_);
        inotify_fd_ = -1;
    }
    if (stop_fd_ >= 0) {
        ::close(stop_fd_);
        stop_fd_ = -1;
    }
    watches_.clear();
}

void FolderWatcher::Watch(const std::string& request_path, int depth) {
    std::string abs = request_path == "/" ? root_ : root_ + request_path;
    // The watch is set before the folder is listed: an entry created in between is then seen by
    // the listing, by an event or by both. Adding a folder twice yields the same descriptor, so
    // the map entry is merely overwritten.
    int wd = ::inotify_add_watch(inotify_fd_, abs.c_str(), kEvents | IN_DONT_FOLLOW);
    if (wd < 0) {
        return;
    }
    watches_[wd] = request_path;
    // A folder at the depth limit is watched itself, but its subfolders are not.
    if (depth >= kMaxDepth) {
        return;
    }
    DIR* d = ::opendir(abs.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') {
            continue;
        }
        struct stat st;
        std::string child = Join(request_path, name);
        if (::lstat((root_ + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Watch(child, depth + 1);
        }
    }
    ::closedir(d);
}

// A folder moved away keeps its watches under the old paths: drop them, the
// move's other end watches it again under its new path.
void FolderWatcher::Unwatch(const std::string& request_path) {
    // The slash keeps siblings apart: dropping "/a" takes "/a/b" along but leaves "/ab".
    std::string prefix = request_path + "/";
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second == request_path || it->second.compare(0, prefix.size(), prefix) == 0) {
            ::inotify_rm_watch(inotify_fd_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point first{}, last{};
    for (;;) {
        int timeout = -1;
        // With changes pending, the wait ends 200 ms after the last one or 2000 ms after the
        // first, whichever is earlier. Changes at 0 and 1900 ms are due at 2000, not at 2100. With
        // nothing pending the wait has no end.
        if (!pending_.empty() || overflow_) {
            auto now = Clock::now();
            auto settle = last + std::chrono::milliseconds(kSettleMs);
            auto limit = first + std::chrono::milliseconds(kMaxDelayMs);
            auto due = settle < limit ? settle : limit;
            // The cast cuts off fractions, so one is added: waiting 150 ms for 150.6 would wake
            // too early and poll again at once.
            timeout = due <= now
                          ? 0
                          : static_cast<int>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(due - now)
                                    .count()) +
                                1;
        }
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, timeout);
        if (rc < 0 && errno != EINTR) {
            return;
        }
        // Checked before any reading, so a stop wins over waiting events and changes still pending
        // go unreported.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // Taken before Read, as only the change that ends an idle spell sets the start of the
            // maximum delay.
            bool was_idle = pending_.empty() && !overflow_;
            Read();
            if (!pending_.empty() || overflow_) {
                last = Clock::now();
                if (was_idle) {
                    first = last;
                }
            }
            continue;
        }
        if (rc == 0 && (!pending_.empty() || overflow_)) {
            Flush();
        }
    }
}

void FolderWatcher::Read() {
    alignas(inotify_event) char buffer[kReadBuffer];
    for (;;) {
        // The descriptor does not block, so the loop drains the queue until a read has nothing
        // more to give.
        ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t off = 0; off < n;) {
            // The head is copied out: the compiler cannot know the kernel
            // keeps each record aligned.
            inotify_event head;
            std::memcpy(&head, buffer + off, sizeof head);
            const inotify_event* ev = &head;
            const char* event_name = buffer + off + sizeof(inotify_event);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Must come before the look-up: an overflow event carries the descriptor -1, which is
            // in no map entry.
            if ((ev->mask & IN_Q_OVERFLOW) != 0) {
                overflow_ = true;
                continue;
            }
            auto it = watches_.find(ev->wd);
            // Events still queued for a watch that Unwatch has dropped end up here, including the
            // IN_IGNORED that each removal causes.
            if (it == watches_.end()) {
                continue;
            }
            std::string dir = it->second;
            if ((ev->mask & IN_IGNORED) != 0) {
                watches_.erase(it);
                continue;
            }
            if (ev->len == 0) {
                continue;  // about the folder itself; its parent reports it too
            }
            std::string name = event_name;
            if (name.empty() || name[0] == '.') {
                continue;
            }
            std::string path = Join(dir, name);
            if ((ev->mask & IN_ISDIR) != 0 && (ev->mask & (IN_MOVED_FROM | IN_DELETE)) != 0) {
                Unwatch(path);
            }
            if ((ev->mask & IN_ISDIR) != 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                Depth(path) <= kMaxDepth) {
                // Files may land in the new folder before its watch exists; the
                // report of the folder makes the index read all of it.
                Watch(path, Depth(path));
            }
            if (pending_.size() >= kMaxPending) {
                overflow_ = true;
            } else {
                pending_.insert(path);
            }
        }
    }
}

void FolderWatcher::Flush() {
    std::vector<std::string> paths;
    if (overflow_) {
        paths.push_back("/");
    } else {
        paths.assign(pending_.begin(), pending_.end());
    }
    // Cleared before the callback runs; the next change then starts a new batch with its own
    // delays.
    pending_.clear();
    overflow_ = false;
    if (callback_) {
        callback_(paths);
    }
}

}  // namespace mediahost
