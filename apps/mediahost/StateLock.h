#ifndef VRX_APPS_MEDIAHOST_STATELOCK_H
#define VRX_APPS_MEDIAHOST_STATELOCK_H

#include <string>

namespace mediahost {

// One running program per state folder: an exclusive flock(2) on
// "mediahost.pid" in it, which holds the holder's process id. The kernel
// drops the lock when the process ends, however it ends, so a stale file
// never blocks a start.
class StateLock {
  public:
    static constexpr const char* kFileName = "mediahost.pid";

    StateLock() = default;
    ~StateLock();  // Release
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    enum class Result { kLocked, kHeld, kFailed };
    // Creates `dir` (and its parents, mode 0700) when missing and locks it.
    // kHeld: another process holds it, `holder` its pid (0 if unknown yet).
    // kFailed: the folder cannot be made or written, `error` says why.
    Result Acquire(const std::string& dir, long& holder, std::string& error);
    void Release();

  private:
    int fd_ = -1;
};

}  // namespace mediahost

#endif
