/*
 * Gets a fresh ring from the recorder by sending SIGHUP to the process named in the pid file, then
 * polling that file until its contents change.
 */
#include "apps/mediahost/LiveRecorder.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace mediahost {

namespace {

constexpr int kPollMs = 10;

bool ReadPidFile(const std::string& path, long long& pid, long long& generation) {
    std::ifstream in(path);
    // kill takes 0 and negative numbers as process groups, and 1 is init, so these are refused.
    return static_cast<bool>(in >> pid >> generation) && pid > 1;
}

}  // namespace

bool LiveRecorder::RequestFreshRing() const {
    const std::string path = PidFileOf(ring_);
    long long pid = 0;
    long long generation = 0;
    if (!ReadPidFile(path, pid, generation) || ::kill(static_cast<pid_t>(pid), SIGHUP) != 0) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        long long now_pid = 0;
        long long now_generation = 0;
        // Compared with the values read before the signal, so a quick answer is not missed. An
        // unreadable file just means another try.
        if (ReadPidFile(path, now_pid, now_generation) &&
            (now_pid != pid || now_generation != generation)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

}  // namespace mediahost
