/*
 * Keeps one process-wide path behind a mutex, starting as kRvfFilePath.
 */
#include "dms_streaming/RvfSettings.h"

#include <mutex>

#include "dms_streaming/DmsTypes.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

std::mutex g_mutex;
std::string g_path = kRvfFilePath;  // guarded by g_mutex

}  // namespace

int SetRvfFilePath(char const* path) {
    if (path == nullptr || *path == '\0') {
        return kDmsFailure;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = path;
    return kDmsSuccess;
}

// Returns a copy made under the lock, so a later SetRvfFilePath does not alter what the caller
// holds.
std::string GetRvfFilePath() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_path;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
