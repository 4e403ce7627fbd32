/*
 * Draws a rate-limited progress line from scan statistics. Begin sets the time base for the rate
 * and for Seconds, Report draws, and Finish erases the line and silences later reports, all under
 * one mutex.
 */
#include "apps/mediahost/IndexProgress.h"

#include <cstdio>

namespace mediahost {

void IndexProgress::Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = std::chrono::steady_clock::now();
}

void IndexProgress::Report(const ScanStats& stats) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminal_ || done_) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // The first report is drawn at once, since drawn_ means nothing until shown_ is set.
    if (shown_ && now - drawn_ < kRedrawInterval) {
        return;
    }
    drawn_ = now;
    shown_ = true;
    double seconds = std::chrono::duration<double>(now - start_).count();
    int read = stats.probed + stats.unreadable;
    std::printf("\r\033[Kindexing: %d files read of %d found, %d unchanged, %.0f/s", read,
                stats.found, stats.unchanged, seconds > 0 ? read / seconds : 0.0);
    // The text has no newline, so a line-buffered terminal would hold it back.
    std::fflush(stdout);
}

void IndexProgress::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    if (shown_) {
        std::printf("\r\033[K");
    }
}

double IndexProgress::Seconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace mediahost
