#ifndef VRX_UTILS_LOG_H
#define VRX_UTILS_LOG_H

#include <string>
#include "utils/Export.h"

namespace vrx_utils {
namespace log {

// Module identifiers: one bit each; kAllModules is a setting value only.
enum Module {
    UTILS = 0x1,
    NETWORK_LAYER = 0x2,
    CP_CONTROL = 0x4,
    CP_DISCOVERY = 0x8,
    CD_CONTROL = 0x10,
    CD_DISCOVERY = 0x20,
    FRAMEWORK_CONTROLLER = 0x40,
    PROFILE_UTILS = 0x80,
    MRCP = 0x100,
    MSCP = 0x200,
    DRAV_CP = 0x400,
    DMS = 0x800,
    DMC = 0x1000,
    STREAMING = 0x2000,
    FTCP = 0x4000,
    FTD = 0x8000,
    ACL = 0x10000,
    DMR = 0x20000,
    ADAPTATION = 0x40000,
    CP_UTILS = 0x80000,
    JNI = 0x100000,
    GCP = 0x200000,
    CECONTROL = 0x400000,
    PC = 0x800000,
    TV = 0x1000000,
    ALL = 0x0FFFFFFF,
};

// Levels: I traces, P packet dumps (never written), E errors,
// D warnings and notable events, S detail; A is a setting value only.
enum Level {
    LEVEL_I = 1,
    LEVEL_P = 2,
    LEVEL_E = 4,
    LEVEL_D = 8,
    LEVEL_S = 16,
    LEVEL_A = 255,
};

// Initial process-wide tag.
constexpr const char* kInitialTag = "Tessaryn(VRX_CORE)";
constexpr int kMessageBufferSize = 512;
constexpr int kShortMessageBufferSize = 1024;

// Returns 0 for a mask in [1, 0x0FFFFFFF] and a level in [1, 255], else 1.
// The values do not filter output: the level mapping is fixed.
VRX_API int SetDebugAndModuleLevel(const int& module_mask, const int& debug_level);

// Replaces the tag; an empty tag keeps the current one. Always 0.
// Safe against log calls running on other threads.
VRX_API int SetTagLevel(std::string tag);

// The current tag (valid for the life of the process).
VRX_API const char* GetTag();

// One-letter level name, or "" for any other value.
VRX_API const char* GetDebugLevel(int level);

// Module name, or "" for any other value (combinations included).
VRX_API const char* GetModuleLevel(int module);

// Formats the message into a 512-byte stack buffer (at most 511 characters)
// and writes "[module] function: line: message\n" at the priority of the
// level: 1 verbose and 16 debug (switchable print), 4 error, 8 info; any
// other level writes nothing. Always 0.
VRX_API int VRXPrintLog(const char* function, int line, int module, int level, const char* format,
                        ...) __attribute__((format(printf, 5, 6)));

// Short form: 1024-byte buffer, debug priority, "function: line: message".
VRX_API int VRXPrintLog(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace log
}  // namespace vrx_utils

// Convenience for the library's own call sites.
#define VRX_LOG(module, level, ...) \
    ::vrx_utils::log::VRXPrintLog(__FUNCTION__, __LINE__, (module), (level), __VA_ARGS__)

#endif
