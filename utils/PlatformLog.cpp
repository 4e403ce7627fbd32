#include "utils/PlatformLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// On a phone the default sink is the system log (logcat). VRX_ANDROID_LOG
// also selects it elsewhere, against a port of the platform's liblog.
#if defined(__ANDROID__) && !defined(VRX_ANDROID_LOG)
#define VRX_ANDROID_LOG 1
#endif
#if VRX_ANDROID_LOG
#include <android/log.h>
#endif

namespace vrx_utils {
namespace platform {

namespace {

std::atomic<LogSink> g_sink{nullptr};
std::atomic<int> g_minimum_priority{kLogVerbose};

#if !VRX_ANDROID_LOG
char PriorityLetter(int priority) {
    switch (priority) {
        case kLogVerbose:
            return 'V';
        case kLogDebug:
            return 'D';
        case kLogInfo:
            return 'I';
        case kLogWarn:
            return 'W';
        case kLogError:
            return 'E';
        default:
            return '?';
    }
}
#endif

int Dispatch(int priority, const char* tag, const char* format, va_list args) {
    if (!IsLoggable(priority)) {
        return 0;
    }
    char line[kMaxPlatformLine];
    // Cuts long text to the buffer and still ends it with a zero byte.
    vsnprintf(line, sizeof line, format, args);
    LogSink sink = g_sink.load(std::memory_order_acquire);
    (sink != nullptr ? sink : DefaultLogSink)(priority, tag != nullptr ? tag : "", line);
    return 1;
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

int SetMinimumPriority(int priority) {
    return g_minimum_priority.exchange(priority, std::memory_order_relaxed);
}

bool IsLoggable(int priority) {
    return priority >= g_minimum_priority.load(std::memory_order_relaxed);
}

#if VRX_ANDROID_LOG

// Our priorities are the platform's numbers; the line goes out as it is.
constexpr bool SamePriority(LogPriority ours, android_LogPriority theirs) {
    return static_cast<int>(ours) == static_cast<int>(theirs);
}
static_assert(SamePriority(kLogVerbose, ANDROID_LOG_VERBOSE) &&
                  SamePriority(kLogDebug, ANDROID_LOG_DEBUG) &&
                  SamePriority(kLogInfo, ANDROID_LOG_INFO) &&
                  SamePriority(kLogWarn, ANDROID_LOG_WARN) &&
                  SamePriority(kLogError, ANDROID_LOG_ERROR),
              "log priorities differ from the platform's");

void DefaultLogSink(int priority, const char* tag, const char* line) {
    __android_log_write(priority, tag, line);
}

#else

void DefaultLogSink(int priority, const char* tag, const char* line) {
    char out[kMaxPlatformLine + 128];
    int n = snprintf(out, sizeof out, "%c/%s: %s", PriorityLetter(priority), tag, line);
    if (n < 0) {
        return;
    }
    size_t len = static_cast<size_t>(n) < sizeof out ? static_cast<size_t>(n) : sizeof out - 1;
    if (len == 0 || out[len - 1] != '\n') {
        if (len == sizeof out - 1) {
            --len;
        }
        out[len++] = '\n';
    }
    // One write per line so lines of concurrent threads do not interleave.
    ssize_t ignored = ::write(STDERR_FILENO, out, len);
    (void)ignored;
}

#endif

int LogPrint(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = Dispatch(priority, tag, format, args);
    va_end(args);
    return r;
}

int LogSwitchablePrint(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = Dispatch(priority, tag, format, args);
    va_end(args);
    return r;
}

}  // namespace platform
}  // namespace vrx_utils
