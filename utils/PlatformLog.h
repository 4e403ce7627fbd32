#ifndef VRX_UTILS_PLATFORMLOG_H
#define VRX_UTILS_PLATFORMLOG_H

#include "utils/Export.h"

// The platform log library's two print calls, as this library uses them.
// They go to a sink that the application may replace (tests capture lines
// through it). The default sink is the system log on a phone
// (__android_log_write, built with __ANDROID__ or VRX_ANDROID_LOG) and
// standard error elsewhere.

namespace vrx_utils {
namespace platform {

// Numeric priorities of the platform's log library.
enum LogPriority {
    kLogVerbose = 2,
    kLogDebug = 3,
    kLogInfo = 4,
    kLogWarn = 5,
    kLogError = 6,
};

// Receives one formatted line (no allocation on the way; `line` lives only
// for the call). Called concurrently from any thread of the library.
using LogSink = void (*)(int priority, const char* tag, const char* line);

// Replaces the sink; nullptr restores the default (the system log, or on
// standard error one line per call, "E/tag: text" as logcat shows it).
// Returns the old sink.
VRX_API LogSink SetLogSink(LogSink sink);

// Lines below `priority` are dropped before anything is formatted, as the
// platform's log filter does; by default every priority is written.
// Returns the old threshold.
VRX_API int SetMinimumPriority(int priority);

// True when a line of `priority` would reach the sink.
VRX_API bool IsLoggable(int priority);

// The default sink, exposed so a capturing sink can chain to it.
VRX_API void DefaultLogSink(int priority, const char* tag, const char* line);

// Longest line a sink receives; longer lines are cut.
constexpr int kMaxPlatformLine = 1536;

VRX_API int LogPrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The "switchable" print of the platform: same arguments, same sink here.
VRX_API int LogSwitchablePrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace platform
}  // namespace vrx_utils

#endif
