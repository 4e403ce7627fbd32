#ifndef VRX_APPS_MEDIAHOST_MEDIAPROBE_H
#define VRX_APPS_MEDIAHOST_MEDIAPROBE_H

#include <string>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// Reads duration, picture size, bit rate, channels, codec profiles and the
// title, artist, album, date, genre, album artist, composer, track and disc
// tags of one media file with FFmpeg's demuxers. No frame is decoded beyond
// what the container needs to tell its streams apart.
class MediaProbe {
  public:
    // An embedded picture larger than this is left out.
    static constexpr size_t kMaxPictureBytes = 8 * 1000 * 1000;

    // False when FFmpeg cannot open or recognise the file; `info` then holds
    // nothing. `picture`, when given, receives the bytes of an embedded
    // cover picture (JPEG or PNG), or nothing.
    static bool Probe(const std::string& path, MediaInfo& info, std::string* picture = nullptr);
};

}  // namespace mediahost

#endif
