#ifndef VRX_APPS_MEDIAHOST_INDEXPROGRESS_H
#define VRX_APPS_MEDIAHOST_INDEXPROGRESS_H

#include <chrono>
#include <mutex>

#include "apps/mediahost/catalog/MediaIndex.h"

namespace mediahost {

// The first index's progress on one line of a terminal, redrawn at most
// every kRedrawInterval; nothing when standard output is no terminal (the
// summary line after the index is then all). Report may come from the
// scanning thread and later from the folder watcher's rescans; those after
// Finish are dropped.
class IndexProgress {
  public:
    static constexpr std::chrono::milliseconds kRedrawInterval{250};

    explicit IndexProgress(bool terminal) : terminal_(terminal) {}

    // The index starts: the rate is counted from here.
    void Begin();
    void Report(const ScanStats& stats);
    // Clears the line for the summary that follows.
    void Finish();
    double Seconds();

  private:
    const bool terminal_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;  // guarded by mutex_
    std::chrono::steady_clock::time_point drawn_;  // guarded by mutex_
    bool shown_ = false;                           // guarded by mutex_
    bool done_ = false;                            // guarded by mutex_
};

}  // namespace mediahost

#endif
