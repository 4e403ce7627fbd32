/*
 * Collects log lines in one process-wide list that the static Sink fills and the query methods
 * search, all under one mutex, so threads may log while a test reads. The list outlives the object
 * and is emptied when the next LogCapture is built.
 */
#include "tests/support/LogCapture.h"

#include "utils/PlatformLog.h"

namespace vrx_test {

namespace {
std::mutex g_mutex;  // guards g_lines
std::vector<CapturedLine> g_lines;
}  // namespace

LogCapture::LogCapture() {
    Clear();
    vrx_utils::platform::SetLogSink(&LogCapture::Sink);
}

LogCapture::~LogCapture() {
    vrx_utils::platform::SetLogSink(nullptr);
}

void LogCapture::Sink(int priority, const char* tag, const char* line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({priority, tag, line});
}

// Returns a copy, which stays valid while other threads go on logging.
std::vector<CapturedLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

bool LogCapture::Contains(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const CapturedLine& l : g_lines) {
        if (l.text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace vrx_test
