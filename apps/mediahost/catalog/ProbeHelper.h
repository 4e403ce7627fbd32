#ifndef VRX_APPS_MEDIAHOST_PROBEHELPER_H
#define VRX_APPS_MEDIAHOST_PROBEHELPER_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mediahost {

class ProbeCancel;

// One probe helper process: a program started with one end of a socket
// pair as its standard input and output, asked ProbeMessages that it
// answers in order.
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
        kAnswered,   // every message answered
        kGone,       // the helper had closed its end before any byte of an answer
        kFailed,     // a partial, malformed or late answer
        kCancelled,  // the cancel fired
    };
    // Sends `messages` and reads their answers, each within `timeout` of
    // the one before (of the start, for the first). The requests are all
    // written ahead of the answers, so the helper finds the next one
    // waiting and neither side wakes once per message. `bodies` receives
    // the bodies of the answers that came, in order; the outcome is that of
    // the first missing one. After anything but kAnswered the helper has
    // been killed: discard this object.
    Outcome Exchange(const std::vector<std::string>& messages, std::vector<std::string>& bodies,
                     std::chrono::milliseconds timeout, const ProbeCancel* cancel = nullptr);
    // True when the helper has closed its end while idle (it exited): a
    // live idle helper never writes.
    bool Gone() const;

    pid_t Pid() const { return pid_; }

  private:
    ProbeHelper(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    using Clock = std::chrono::steady_clock;
    // Sends what the socket takes of `message` from `sent` on; false when
    // the helper no longer reads.
    bool SendSome(const std::string& message, size_t& sent);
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
