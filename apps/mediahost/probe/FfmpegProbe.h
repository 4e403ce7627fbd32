#ifndef VRX_APPS_MEDIAHOST_FFMPEGPROBE_H
#define VRX_APPS_MEDIAHOST_FFMPEGPROBE_H

#include <string>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// The probe helper's reading of one media file with FFmpeg's demuxers:
// what MediaProbe answers. No frame is decoded beyond what the container
// needs to tell its streams apart.
class FfmpegProbe {
  public:
    // False when FFmpeg cannot open or recognise the file; `info` then holds
    // nothing. `picture`, when given, receives the bytes of an embedded
    // cover picture (JPEG or PNG) of at most ProbeFields::kMaxPictureBytes,
    // or nothing.
    static bool Probe(const std::string& path, MediaInfo& info, std::string* picture = nullptr);
};

}  // namespace mediahost

#endif
