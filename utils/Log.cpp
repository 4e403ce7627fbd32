#include "utils/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <mutex>

#include "utils/PlatformLog.h"

namespace vrx_utils {
namespace log {

namespace {

// Log calls read the tag without a lock: the current tag is an atomic
// pointer to a string that is never freed or changed once published. Every
// distinct tag is kept (the library sets only a handful), so a reader that
// loaded an old pointer still reads valid text.
struct TagStore {
    std::mutex mutex;  // guards tags
    std::forward_list<std::string> tags;
    std::atomic<const char*> current{kInitialTag};
};

TagStore& Tags() {
    // Never destroyed: log calls may run during static destruction.
    static TagStore* store = new TagStore;
    return *store;
}

struct ModuleName {
    int value;
    const char* name;
};

constexpr ModuleName kModules[] = {
    {UTILS, "UTILS"},
    {NETWORK_LAYER, "NETWORK_LAYER"},
    {CP_CONTROL, "CP_CONTROL"},
    {CP_DISCOVERY, "CP_DISCOVERY"},
    {CD_CONTROL, "CD_CONTROL"},
    {CD_DISCOVERY, "CD_DISCOVERY"},
    {FRAMEWORK_CONTROLLER, "FRAMEWORK_CONTROLLER"},
    {PROFILE_UTILS, "PROFILE_UTILS"},
    {MRCP, "MRCP"},
    {MSCP, "MSCP"},
    {DRAV_CP, "DRAV_CP"},
    {DMS, "DMS"},
    {DMC, "DMC"},
    {STREAMING, "STREAMING"},
    {FTCP, "FTCP"},
    {FTD, "FTD"},
    {ACL, "ACL"},
    {DMR, "DMR"},
    {ADAPTATION, "ADAPTATION"},
    {CP_UTILS, "CP_UTILS"},
    {JNI, "JNI"},
    {GCP, "GCP"},
    {CECONTROL, "CECONTROL"},
    {PC, "PC"},
    {TV, "TV"},
    {ALL, "ALL"},
};

constexpr int kMaxModuleMask = 0x0FFFFFFF;
constexpr int kMaxDebugLevel = 255;

}  // namespace

int SetDebugAndModuleLevel(const int& module_mask, const int& debug_level) {
    if (module_mask < 1 || module_mask > kMaxModuleMask) {
        return 1;
    }
    if (debug_level < 1 || debug_level > kMaxDebugLevel) {
        return 1;
    }
    return 0;
}

int SetTagLevel(std::string tag) {
    if (tag.empty()) {
        return 0;
    }
    TagStore& store = Tags();
    std::lock_guard<std::mutex> lock(store.mutex);
    const char* published = nullptr;
    for (const std::string& known : store.tags) {
        if (known == tag) {
            published = known.c_str();
            break;
        }
    }
    if (published == nullptr) {
        store.tags.push_front(std::move(tag));
        published = store.tags.front().c_str();
    }
    store.current.store(published, std::memory_order_release);
    return 0;
}

const char* GetTag() {
    return Tags().current.load(std::memory_order_acquire);
}

const char* GetDebugLevel(int level) {
    switch (level) {
        case LEVEL_I:
            return "I";
        case LEVEL_P:
            return "P";
        case LEVEL_E:
            return "E";
        case LEVEL_D:
            return "D";
        case LEVEL_S:
            return "S";
        case LEVEL_A:
            return "A";
        default:
            return "";
    }
}

const char* GetModuleLevel(int module) {
    for (const ModuleName& m : kModules) {
        if (m.value == module) {
            return m.name;
        }
    }
    return "";
}

namespace {

// The platform priority a level is written at, or 0 for levels never written.
int PriorityOf(int level) {
    switch (level) {
        case LEVEL_I:
            return platform::kLogVerbose;
        case LEVEL_E:
            return platform::kLogError;
        case LEVEL_D:
            return platform::kLogInfo;
        case LEVEL_S:
            return platform::kLogDebug;
        default:
            return 0;
    }
}

}  // namespace

int VRXPrintLog(const char* function, int line, int module, int level, const char* format, ...) {
    // A line the platform would drop is not worth formatting: log calls sit
    // on every request's path.
    const int priority = PriorityOf(level);
    if (priority == 0 || !platform::IsLoggable(priority)) {
        return 0;
    }
    const char* module_name = GetModuleLevel(module);
    char message[kMessageBufferSize];
    memset(message, 0, sizeof message);
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    constexpr const char* kLine = "[%s] %s: %d: %s\n";
    // Traces and detail go to the platform's switchable print.
    if (level == LEVEL_I || level == LEVEL_S) {
        platform::LogSwitchablePrint(priority, GetTag(), kLine, module_name, function, line,
                                     message);
    } else {
        platform::LogPrint(priority, GetTag(), kLine, module_name, function, line, message);
    }
    return 0;
}

int VRXPrintLog(const char* function, int line, const char* format, ...) {
    char message[kShortMessageBufferSize];
    memset(message, 0, sizeof message);
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    platform::LogPrint(platform::kLogDebug, GetTag(), "%s: %d: %s", function, line, message);
    return 0;
}

}  // namespace log
}  // namespace vrx_utils
