#ifndef VRX_APPS_MEDIAHOST_PROBEHELPERPOOL_H
#define VRX_APPS_MEDIAHOST_PROBEHELPERPOOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/mediahost/catalog/ProbeHelper.h"
#include "apps/mediahost/catalog/ProbeMessage.h"

namespace mediahost {

// The probe helpers of this process. FFmpeg reads files in a program of
// its own (vrx_mediaprobe), so the host never maps its libraries and a
// demuxer that crashes or hangs on a hostile file costs one helper, not
// the server. Helpers start when a request finds none idle, serve one
// batch of requests after another (one per probe thread, kept through an
// indexing run), and are stopped once idle for kIdleTime.
//
// The program is found beside the running executable, then at the path
// relative to it where the package installs it (VRX_MEDIAPROBE_FROM_BIN).
//
// Thread-safe. Lock order: mutex_ only; helpers are started, asked and
// stopped outside it.
class ProbeHelperPool {
  public:
    static constexpr const char* kProgramName = "vrx_mediaprobe";
    // One helper per probe thread (MediaIndex::kProbeThreads).
    static constexpr size_t kMaxHelpers = 4;
    static constexpr std::chrono::milliseconds kIdleTime{5000};
    // One file's probe or thumbnail, helper start included; past it the
    // file is indexed without details.
    static constexpr std::chrono::milliseconds kAnswerTime{30000};
    // Requests written to a helper ahead of their answers: enough that
    // the helper and its caller each take many messages per wake-up.
    static constexpr size_t kMaxPipeline = 16;

    ProbeHelperPool() = default;
    // Stops the idle helpers. No Call may be running.
    ~ProbeHelperPool();
    ProbeHelperPool(const ProbeHelperPool&) = delete;
    ProbeHelperPool& operator=(const ProbeHelperPool&) = delete;

    // The pool MediaProbe and AlbumArt ask; never destroyed, so that a
    // probe thread still running at exit finds it.
    static ProbeHelperPool& Shared();

    // Test seam: the program to start instead of the one found, and the
    // times. Stops the idle helpers.
    void SetProgram(const std::string& program, std::chrono::milliseconds answer_time = kAnswerTime,
                    std::chrono::milliseconds idle_time = kIdleTime);

    enum class Status {
        kAnswered,   // a well-formed answer came
        kFailed,     // no helper, or it failed on this request
        kCancelled,  // the cancel fired first
    };
    // Requests to one helper, at most kMaxPipeline written ahead of their
    // answers; `answers` and the result hold one entry per request. When
    // the helper fails (crashes, hangs past the answer time, or answers no
    // well-formed message) on request k, it is killed: the answers before
    // k are kept, k fails, and the requests after it go to a fresh helper.
    // When it closed its socket instead, k is first asked alone of a fresh
    // helper (the one gone may have held k's answer while it died on a
    // later file, or exited while idle). A fired `cancel` ends the wait at
    // once and cancels the rest.
    std::vector<Status> CallMany(const std::vector<ProbeMessage::Fields>& requests,
                                 std::vector<ProbeMessage::Fields>& answers,
                                 const ProbeCancel* cancel = nullptr);
    // One request; false unless answered.
    bool Call(const ProbeMessage::Fields& request, ProbeMessage::Fields& answer,
              const ProbeCancel* cancel = nullptr);

    // The program started: the seam's, or the one found; empty when none
    // is found (every file is then indexed without details).
    std::string Program();

    // Helpers alive now, busy or idle.
    size_t Running() const;

  private:
    struct Idle {
        std::unique_ptr<ProbeHelper> helper;
        std::chrono::steady_clock::time_point since;
    };
    static std::string FindProgram();
    // A helper for one exchange, counted busy (null when none can be
    // started).
    std::unique_ptr<ProbeHelper> Take(std::chrono::milliseconds& answer_time);
    // Ends an exchange: `helper`, when still sound, is kept idle.
    void Give(std::unique_ptr<ProbeHelper> helper, bool sound);
    // Callers hold mutex_.
    void StartJanitorLocked();
    // Stops helpers idle for idle_time_; ends when none runs.
    void Janitor();

    mutable std::mutex mutex_;
    std::condition_variable changed_;                     // idle_, busy_, stopping_
    bool program_known_ = false;                          // guarded by mutex_
    std::string program_;                                 // guarded by mutex_
    std::chrono::milliseconds answer_time_{kAnswerTime};  // guarded by mutex_
    std::chrono::milliseconds idle_time_{kIdleTime};      // guarded by mutex_
    std::vector<Idle> idle_;                              // guarded by mutex_, oldest first
    size_t busy_ = 0;                                     // guarded by mutex_
    bool janitor_running_ = false;                        // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    std::thread janitor_;                                 // guarded by mutex_
};

}  // namespace mediahost

#endif
