#ifndef VRX_APPS_MEDIAHOST_MEDIAPROBE_H
#define VRX_APPS_MEDIAHOST_MEDIAPROBE_H

#include <string>
#include <vector>

#include "apps/mediahost/catalog/MediaInfo.h"
#include "apps/mediahost/catalog/ProbeFields.h"

namespace mediahost {

class ProbeCancel;

// Reads duration, picture size, bit rate, channels, codec profiles and the
// title, artist, album, date, genre, album artist, composer, track and disc
// tags of one media file, through a probe helper (ProbeHelperPool): FFmpeg's
// demuxers run in that process, not this one.
class MediaProbe {
  public:
    // An embedded picture larger than this is left out.
    static constexpr size_t kMaxPictureBytes = ProbeFields::kMaxPictureBytes;

    // False when the file cannot be opened or recognised, or the helper
    // failed on it (crashed, hung past ProbeHelperPool::kAnswerTime, could
    // not be started); `info` then holds nothing. `picture`, when given,
    // receives the bytes of an embedded cover picture (JPEG or PNG), or
    // nothing.
    static bool Probe(const std::string& path, MediaInfo& info, std::string* picture = nullptr);

    enum class Result { kRead, kUnreadable, kCancelled };
    struct File {
        std::string path;
        bool want_picture = false;
        MediaInfo info;       // set when kRead
        std::string picture;  // an embedded cover, when wanted and there
        Result result = Result::kUnreadable;
    };
    // Probes each of `files` as Probe does, handed to one helper together
    // (ProbeHelperPool::CallMany): a file the helper fails on is unreadable
    // and costs no other file its details. A fired `cancel` ends the wait
    // at once; the files not done are then kCancelled.
    static void ProbeMany(std::vector<File>& files, const ProbeCancel* cancel = nullptr);
};

}  // namespace mediahost

#endif
