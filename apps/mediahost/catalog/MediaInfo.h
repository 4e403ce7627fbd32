#ifndef VRX_APPS_MEDIAHOST_MEDIAINFO_H
#define VRX_APPS_MEDIAHOST_MEDIAINFO_H

#include <cstdint>
#include <string>

namespace mediahost {

// What a media file says about itself. Zero or empty: not known.
struct MediaInfo {
    int64_t duration_ms = 0;
    int width = 0;
    int height = 0;
    int64_t bitrate = 0;  // bits per second, whole file
    int channels = 0;
    int sample_rate = 0;
    std::string video_codec;  // FFmpeg codec names ("h264", "mp3")
    std::string audio_codec;
    std::string title;
    std::string artist;
    std::string album;
    std::string date;  // tag as written ("2019", "2019-04-01")
};

}  // namespace mediahost

#endif
