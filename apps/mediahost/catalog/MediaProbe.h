#ifndef VRX_APPS_MEDIAHOST_MEDIAPROBE_H
#define VRX_APPS_MEDIAHOST_MEDIAPROBE_H

#include <string>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// Reads duration, picture size, bit rate, channels and the title, artist,
// album and date tags of one media file with FFmpeg's demuxers. No frame is
// decoded beyond what the container needs to tell its streams apart.
class MediaProbe {
  public:
    // False when FFmpeg cannot open or recognise the file; `info` then holds
    // nothing.
    static bool Probe(const std::string& path, MediaInfo& info);
};

}  // namespace mediahost

#endif
