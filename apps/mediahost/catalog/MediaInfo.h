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
    std::string genre;
    std::string album_artist;
    std::string composer;
    int track = 0;  // "3" of a "3/12" tag
    int disc = 0;
    // Stream details the DLNA video profiles depend on (FFmpeg's numbers).
    int video_profile = -99;  // FF_PROFILE_UNKNOWN
    int video_level = 0;      // H.264: 10 times the level ("31" is 3.1)
    int audio_profile = -99;
    int frame_rate_milli = 0;  // frames per 1000 s
    int ts_packet_size = 0;    // MPEG-TS: 188 or 192
};

}  // namespace mediahost

#endif
