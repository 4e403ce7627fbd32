#include "apps/mediahost/dlna/DlnaProfile.h"

#include <set>

#include "apps/mediahost/catalog/MediaFolder.h"

namespace mediahost {

namespace {

// DLNA.ORG_FLAGS: streaming transfer mode for audio and video, interactive
// for pictures; background transfer, connection stalling (AV only) and DLNA
// 1.5 for both. The media endpoint answers the same transfer modes.
constexpr const char* kAvFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr const char* kImageFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00D00000000000000000000000000000";

// Picture size limits of the JPEG and PNG profiles (DLNA guidelines, 7.1).
constexpr int kJpegSmall[2] = {640, 480};
constexpr int kJpegMedium[2] = {1024, 768};
constexpr int kPictureLarge[2] = {4096, 4096};
constexpr int64_t kAacIso320MaxBitrate = 320000;
constexpr int kMaxAudioRate = 48000;

bool Fits(const MediaInfo& info, const int (&box)[2]) {
    return info.width > 0 && info.height > 0 && info.width <= box[0] && info.height <= box[1];
}

bool IsImage(const std::string& mime) {
    return mime.compare(0, 6, "image/") == 0;
}

const char* kServedExtensions[] = {"mp4", "m4v",  "mkv", "avi", "mpg", "ts",  "webm", "mov", "mp3",
                                   "wav", "flac", "ogg", "m4a", "aac", "jpg", "png",  "gif", "bmp"};

}  // namespace

std::string DlnaProfile::ProfileName(const std::string& mime, const MediaInfo& info) {
    if (mime == "image/jpeg") {
        if (Fits(info, kJpegSmall)) {
            return "JPEG_SM";
        }
        if (Fits(info, kJpegMedium)) {
            return "JPEG_MED";
        }
        return Fits(info, kPictureLarge) ? "JPEG_LRG" : std::string();
    }
    if (mime == "image/png") {
        return Fits(info, kPictureLarge) ? "PNG_LRG" : std::string();
    }
    bool rate_ok =
        info.sample_rate == 32000 || info.sample_rate == 44100 || info.sample_rate == 48000;
    if (mime == "audio/mpeg" && info.audio_codec == "mp3" && rate_ok && info.channels >= 1 &&
        info.channels <= 2 && info.video_codec.empty()) {
        return "MP3";
    }
    if (mime == "audio/mp4" && info.audio_codec == "aac" && info.video_codec.empty() &&
        info.channels >= 1 && info.channels <= 2 && info.sample_rate > 0 &&
        info.sample_rate <= kMaxAudioRate && info.bitrate > 0 &&
        info.bitrate <= kAacIso320MaxBitrate) {
        return "AAC_ISO_320";
    }
    return std::string();
}

std::string DlnaProfile::ProtocolInfo(const std::string& mime, const MediaInfo& info) {
    if (info.video_codec.empty() && info.audio_codec.empty()) {
        // Not read (FFmpeg found no stream): what the host answers for the
        // file type alone.
        return MediaFolder::ProtocolInfoFor(mime);
    }
    std::string pn = ProfileName(mime, info);
    std::string features = pn.empty() ? std::string() : "DLNA.ORG_PN=" + pn + ";";
    features += IsImage(mime) ? kImageFeatures : kAvFeatures;
    return "http-get:*:" + mime + ":" + features;
}

std::vector<std::string> DlnaProfile::SourceProtocols() {
    std::vector<std::string> out;
    for (const char* pn : {"JPEG_SM", "JPEG_MED", "JPEG_LRG"}) {
        out.push_back(std::string("http-get:*:image/jpeg:DLNA.ORG_PN=") + pn + ";" +
                      kImageFeatures);
    }
    out.push_back(std::string("http-get:*:image/png:DLNA.ORG_PN=PNG_LRG;") + kImageFeatures);
    out.push_back(std::string("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;") + kAvFeatures);
    out.push_back(std::string("http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;") + kAvFeatures);
    std::set<std::string> seen;
    for (const char* ext : kServedExtensions) {
        std::string mime = MediaFolder::MimeTypeFor(std::string("x.") + ext);
        if (seen.insert(mime).second) {
            out.push_back("http-get:*:" + mime + ":" +
                          (IsImage(mime) ? kImageFeatures : kAvFeatures));
        }
    }
    return out;
}

}  // namespace mediahost
