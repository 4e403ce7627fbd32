#ifndef VRX_DMS_STREAMING_RVFSETTINGS_H
#define VRX_DMS_STREAMING_RVFSETTINGS_H

#include <string>
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// Path of the live-recording ring file that "livestream.avi" streams. The
// default is the phone's "/mnt/sdcard/Android/data/temp_rvf"; hosts
// elsewhere (and tests) point it at their recorder's file. The live item is
// registered when the service is created, so a change applies from the
// next StartStreamingServer after a stop. 0, or 1 for a null or empty path
// (the setting then stays as it was). Safe from any thread.
VRX_API int SetRvfFilePath(char const* path);

// The current setting.
VRX_API std::string GetRvfFilePath();

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
