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

    // The number before an optional "/total" ("3/12" is 3); 0 for anything
    // else. Parsing only.
    static int TagNumber(const std::string& text);
    // "YYYY-MM-DD" of a date tag that begins with a year ("2019",
    // "2019-04", "2019-04-01T10:00:00"; missing month and day are 01);
    // empty for anything else. Parsing only.
    static std::string TagDate(const std::string& text);
};

}  // namespace mediahost

#endif
