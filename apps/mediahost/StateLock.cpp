/*
 * Makes sure that one holder at a time uses a state folder. Acquire creates the folder, takes a
 * non-blocking flock on a file in it and writes its own pid there for others to read. The lock
 * lives as long as fd_ stays open, until Release or the destructor.
 */
#include "apps/mediahost/StateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace mediahost {

namespace {

// A pid is at most 7 digits (pid_max is at most 2^22).
constexpr size_t kMaxPidText = 32;

bool MakeFolders(const std::string& dir, std::string& error) {
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the empty
    // prefix before a leading slash.
    for (std::string::size_type at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') {
            continue;
        }
        std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    // EEXIST above is also what a plain file of that name gives, so the type is checked here.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    return true;
}

long ReadPid(int fd) {
    char text[kMaxPidText];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // An empty file means that the holder has the lock but has not written its pid yet.
    if (n <= 0) {
        return 0;
    }
    long pid = 0;
    auto r = std::from_chars(text, text + n, pid);
    return r.ec == std::errc() && pid > 0 ? pid : 0;
}

}  // namespace

StateLock::~StateLock() {
    Release();
}

StateLock::Result StateLock::Acquire(const std::string& dir, long& holder, std::string& error) {
    holder = 0;
    if (!MakeFolders(dir, error)) {
        return Result::kFailed;
    }
    std::string path = dir + "/" + kFileName;
    // O_CLOEXEC matters because a descriptor inherited across exec would keep the lock held after
    // this process is gone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot write to " + dir + ": " + std::strerror(errno);
        return Result::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EWOULDBLOCK) {
            holder = ReadPid(fd);
            ::close(fd);
            return Result::kHeld;
        }
        ::close(fd);
        error = "cannot lock " + path + ": " + std::strerror(e);
        return Result::kFailed;
    }
    // Written only once the lock is held; truncating earlier would wipe the pid of the current
    // holder.
    std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = "cannot write to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return Result::kFailed;
    }
    fd_ = fd;
    return Result::kLocked;
}

void StateLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock; the file stays, its pid stale but harmless
        fd_ = -1;
    }
}

}  // namespace mediahost
