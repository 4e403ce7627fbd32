#ifndef VRX_APPS_MEDIAHOST_PROBEHELPER_H
#define VRX_APPS_MEDIAHOST_PROBEHELPER_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace mediahost {

// One probe helper process: a program started with one end of a socket
// pair as its standard input and output, asked one ProbeMessage at a time.
// Whatever the helper does (crash, hang, garbage), the caller gets an
// answer or a failure within the time it gives. Not thread-safe: one
// caller at a time (ProbeHelperPool hands helpers out).
class ProbeHelper {
  public:
    // How long a helper gets to exit once its socket is closed, and again
    // once killed.
    static constexpr std::chrono::milliseconds kExitTime{2000};

    // Starts `program`; null when it cannot be started.
    static std::unique_ptr<ProbeHelper> Start(const std::string& program);
    // Closes the socket, on which the helper exits; kills it when it has
    // not exited within kExitTime.
    ~ProbeHelper();
    ProbeHelper(const ProbeHelper&) = delete;
    ProbeHelper& operator=(const ProbeHelper&) = delete;

    enum class Outcome {
        kAnswered,  // `body` holds the answer's body
        kGone,      // the helper had closed its end before any byte of an answer
        kFailed,    // a partial, malformed or late answer
    };
    // Sends `message` and reads one answer within `timeout`. After kGone or
    // kFailed the helper has been killed: discard this object.
    Outcome Exchange(const std::string& message, std::string& body,
                     std::chrono::milliseconds timeout);
    // True when the helper has closed its end while idle (it exited): a
    // live idle helper never writes.
    bool Gone() const;

    pid_t Pid() const { return pid_; }

  private:
    ProbeHelper(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    using Clock = std::chrono::steady_clock;
    // Waits for `events` on the socket until `deadline`.
    bool Wait(short events, Clock::time_point deadline) const;
    // Kills and reaps the helper.
    void Kill();
    // Reaps the helper once it has exited, waiting at most `within`.
    bool Reap(std::chrono::milliseconds within);

    pid_t pid_;
    int fd_;
    bool reaped_ = false;
};

}  // namespace mediahost

#endif
