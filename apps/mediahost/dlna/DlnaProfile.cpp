/*
 * Chooses the DLNA profile name for a media file and builds protocolInfo strings around it.
 * ProtocolInfo asks ProfileName, which tests pictures and audio itself and hands video types to
 * AvcProfile and then MpegPsProfile, and puts the feature string for pictures or for audio and
 * video behind the result. Where a test limits a size, rate or bit rate, a value of 0 fails it, so
 * a file with gaps in its info gets no name rather than a guessed one. SourceProtocols lists the
 * same names for the whole device and has to be kept in step with these tests.
 */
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
// The first eight hex digits hold the flags: 00D00000 is 00800000 (interactive) plus 00400000
// (background) plus 00100000 (DLNA 1.5).
constexpr const char* kImageFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00D00000000000000000000000000000";

// Live: neither range nor time seeking; streaming mode and DLNA 1.5 only
// (no background transfer, no stalling: the recording moves on).
constexpr const char* kLiveFeatures =
    "DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01100000000000000000000000000000";
// The flag digits repeat those of kImageFeatures, so a change to one has to be made in the other.
// CI is 1 here and 0 there.
constexpr const char* kThumbnailProtocol =
    "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS="
    "00D00000000000000000000000000000";

// Picture size limits of the JPEG and PNG profiles (DLNA guidelines, 7.1).
constexpr int kJpegSmall[2] = {640, 480};
constexpr int kJpegMedium[2] = {1024, 768};
constexpr int kPictureLarge[2] = {4096, 4096};
constexpr int64_t kAacIso320MaxBitrate = 320000;
constexpr int kMaxAudioRate = 48000;

// The box is not turned for upright pictures: 480x640 misses the 640x480 box by its height and
// only fits 1024x768.
bool Fits(const MediaInfo& info, const int (&box)[2]) {
    return info.width > 0 && info.height > 0 && info.width <= box[0] && info.height <= box[1];
}

// The AVC video profiles (DLNA guidelines, 7.3): picture boxes, highest
// H.264 level (ten times the level), frame rate (frames per 1000 s) and
// whole-file bit rate of each family.
constexpr int kCif[2] = {352, 288};
constexpr int kSd[2] = {720, 576};
constexpr int kHd[2] = {1920, 1080};
constexpr int kAvcSdMaxLevel = 30;
constexpr int kAvcHdMaxLevel = 41;
constexpr int kCif15MaxRate = 15000;
constexpr int kCif30MaxRate = 30000;
constexpr int64_t kCif15MaxBitrate = 520000;
constexpr int64_t kCif30MaxBitrate = 940000;
constexpr int64_t kAvcSdMaxBitrate = 10000000;
constexpr int64_t kAvcHdMaxBitrate = 20000000;
constexpr int kMaxStereo = 2;
constexpr int kMaxMult5 = 6;  // 5.1
// FFmpeg's profile numbers (libavcodec/avcodec.h).
constexpr int kAvcConstrainedBaseline = 66 | 512;  // constraint_set1
constexpr int kAvcMain = 77;
constexpr int kAvcHigh = 100;
constexpr int kAacLow = 1;
// MPEG-TS packets: 188 bytes plain (ISO/IEC 13818-1), 192 with a time stamp.
constexpr int kTsPlainPacket = 188;
constexpr int kTsStampedPacket = 192;
// MPEG program streams: the DVD-like NTSC and PAL pictures and rates,
// MPEG-1 at SIF sizes.
constexpr int kNtscHeight = 480;
constexpr int kPalHeight = 576;
constexpr int kNtscRates[] = {29970, 30000};
constexpr int kPalRate = 25000;
constexpr int kPsWidths[] = {720, 704, 544, 480, 352};
constexpr int64_t kMpegPsMaxBitrate = 9800000;
constexpr int64_t kMpeg1MaxBitrate = 1856000;

// The caller sets the channel limit: kMaxStereo, or kMaxMult5 for the profiles named MULT5. An aac
// track of another profile than kAacLow is refused.
bool IsAacLc(const MediaInfo& info, int max_channels) {
    return info.audio_codec == "aac" && info.audio_profile == kAacLow && info.channels >= 1 &&
           info.channels <= max_channels && info.sample_rate > 0 &&
           info.sample_rate <= kMaxAudioRate;
}

bool RateIn(int rate, int max) {
    return rate > 0 && rate <= max;
}

bool Within(int64_t bitrate, int64_t max) {
    return bitrate > 0 && bitrate <= max;
}

std::string AvcProfile(const std::string& mime, const MediaInfo& info) {
    if (info.video_codec != "h264") {
        return std::string();
    }
    // Plain baseline may use tools main decoders lack (FMO, ASO): only the
    // constrained form counts.
    bool baseline = info.video_profile == kAvcConstrainedBaseline;
    // The flags are nested, as a wider profile admits the narrower ones: constrained baseline sets
    // all three, main sets main and high, and high sets only itself.
    bool main = baseline || info.video_profile == kAvcMain;
    bool high = main || info.video_profile == kAvcHigh;
    int level = info.video_level;
    if (mime == "video/mp4") {
        // The narrowest profile is tried first, because such a file may meet the wider ones too. A
        // 320x240 constrained baseline file with stereo AAC at 15 fps and 400 kbit/s is CIF15; at
        // 600 kbit/s it misses that limit and becomes CIF30; at 2 Mbit/s it goes on to the SD
        // test.
        if (baseline && Fits(info, kCif) && IsAacLc(info, kMaxStereo)) {
            if (RateIn(info.frame_rate_milli, kCif15MaxRate) &&
                Within(info.bitrate, kCif15MaxBitrate)) {
                return "AVC_MP4_BL_CIF15_AAC_520";
            }
            if (RateIn(info.frame_rate_milli, kCif30MaxRate) &&
                Within(info.bitrate, kCif30MaxBitrate)) {
                return "AVC_MP4_BL_CIF30_AAC_940";
            }
        }
        if (main && Fits(info, kSd) && level > 0 && level <= kAvcSdMaxLevel &&
            IsAacLc(info, kMaxMult5) && Within(info.bitrate, kAvcSdMaxBitrate)) {
            return "AVC_MP4_MP_SD_AAC_MULT5";
        }
        // Stereo only, unlike the SD test above: a 1920x1080 file with 5.1 sound ends up without a
        // profile.
        if (high && Fits(info, kHd) && level > 0 && level <= kAvcHdMaxLevel &&
            IsAacLc(info, kMaxStereo) && Within(info.bitrate, kAvcHdMaxBitrate)) {
            return "AVC_MP4_HP_HD_AAC";
        }
        return std::string();
    }
    if (mime == "video/mp2t" && main && IsAacLc(info, kMaxMult5)) {
        // The packet size picks the suffix. Any other size leaves a null pointer, which has to be
        // caught before it is appended to a string below.
        const char* suffix = info.ts_packet_size == kTsPlainPacket     ? "_ISO"
                             : info.ts_packet_size == kTsStampedPacket ? "_T"
                                                                       : nullptr;
        if (suffix == nullptr || level <= 0) {
            return std::string();
        }
        // SD comes first, since a picture that fits it fits HD too. A 720x576 file at level 31
        // fails here by its level and can still pass as HD.
        if (Fits(info, kSd) && level <= kAvcSdMaxLevel && Within(info.bitrate, kAvcSdMaxBitrate)) {
            return std::string("AVC_TS_MP_SD_AAC_MULT5") + suffix;
        }
        if (Fits(info, kHd) && level <= kAvcHdMaxLevel && Within(info.bitrate, kAvcHdMaxBitrate)) {
            return std::string("AVC_TS_MP_HD_AAC_MULT5") + suffix;
        }
    }
    return std::string();
}

std::string MpegPsProfile(const std::string& mime, const MediaInfo& info) {
    if (mime != "video/mpeg" || (info.audio_codec != "mp2" && info.audio_codec != "ac3")) {
        return std::string();
    }
    // Rates are compared exactly, in frames per 1000 s: 29970 is 29.97 fps. A 23976 file matches
    // neither system and gets no profile.
    bool ntsc_rate =
        info.frame_rate_milli == kNtscRates[0] || info.frame_rate_milli == kNtscRates[1];
    bool pal_rate = info.frame_rate_milli == kPalRate;
    // Accepts 352x240 at an NTSC rate or 352x288 at 25 fps, with mp2 sound. An mpeg1video file
    // that misses this leaves at the codec test below.
    if (info.video_codec == "mpeg1video" && info.audio_codec == "mp2" && info.width == kCif[0] &&
        ((info.height == kNtscHeight / 2 && ntsc_rate) || (info.height == kCif[1] && pal_rate)) &&
        Within(info.bitrate, kMpeg1MaxBitrate)) {
        return "MPEG1";
    }
    if (info.video_codec != "mpeg2video" || !Within(info.bitrate, kMpegPsMaxBitrate)) {
        return std::string();
    }
    bool width_ok = false;
    for (int w : kPsWidths) {
        width_ok = width_ok || info.width == w;
    }
    // 352 wide may also be half height (SIF).
    bool half = info.width == kCif[0];
    if (width_ok && ntsc_rate &&
        (info.height == kNtscHeight || (half && info.height == kNtscHeight / 2))) {
        return "MPEG_PS_NTSC";
    }
    if (width_ok && pal_rate &&
        (info.height == kPalHeight || (half && info.height == kPalHeight / 2))) {
        return "MPEG_PS_PAL";
    }
    return std::string();
}

bool IsImage(const std::string& mime) {
    return mime.compare(0, 6, "image/") == 0;
}

// SourceProtocols turns these into MIME types. A newly served extension needs an entry here for
// its type to be announced without a profile.
const char* kServedExtensions[] = {"mp4", "m4v",  "mkv", "avi", "mpg", "ts",  "webm", "mov", "mp3",
                                   "wav", "flac", "ogg", "m4a", "aac", "jpg", "png",  "gif", "bmp"};

}  // namespace

// Returns the bare name, such as "MP3"; ProtocolInfo adds "DLNA.ORG_PN=" in front. Empty means no
// profile fits.
std::string DlnaProfile::ProfileName(const std::string& mime, const MediaInfo& info) {
    if (mime == "image/jpeg") {
        // Smallest box first: a 640x480 picture fits all three, and the first match names it.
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
    // AvcProfile names only video/mp4 and video/mp2t files and MpegPsProfile only video/mpeg, so
    // at most one of them can answer.
    if (mime.compare(0, 6, "video/") == 0) {
        std::string avc = AvcProfile(mime, info);
        return avc.empty() ? MpegPsProfile(mime, info) : avc;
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
    // Without a profile the DLNA.ORG_PN part is dropped whole, name and separator, while the OP,
    // CI and FLAGS parts stay.
    std::string features = pn.empty() ? std::string() : "DLNA.ORG_PN=" + pn + ";";
    features += IsImage(mime) ? kImageFeatures : kAvFeatures;
    return "http-get:*:" + mime + ":" + features;
}

std::string DlnaProfile::LiveProtocolInfo(const std::string& mime) {
    return "http-get:*:" + mime + ":" + kLiveFeatures;
}

std::string DlnaProfile::ThumbnailProtocolInfo() {
    return kThumbnailProtocol;
}

// Entries with a profile name come first, then one plain entry for each MIME type. A name added to
// ProfileName needs its line here as well.
std::vector<std::string> DlnaProfile::SourceProtocols() {
    std::vector<std::string> out;
    out.push_back(kThumbnailProtocol);
    for (const char* pn : {"JPEG_SM", "JPEG_MED", "JPEG_LRG"}) {
        out.push_back(std::string("http-get:*:image/jpeg:DLNA.ORG_PN=") + pn + ";" +
                      kImageFeatures);
    }
    out.push_back(std::string("http-get:*:image/png:DLNA.ORG_PN=PNG_LRG;") + kImageFeatures);
    out.push_back(std::string("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;") + kAvFeatures);
    out.push_back(std::string("http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;") + kAvFeatures);
    for (const char* pn : {"AVC_MP4_BL_CIF15_AAC_520", "AVC_MP4_BL_CIF30_AAC_940",
                           "AVC_MP4_MP_SD_AAC_MULT5", "AVC_MP4_HP_HD_AAC"}) {
        out.push_back(std::string("http-get:*:video/mp4:DLNA.ORG_PN=") + pn + ";" + kAvFeatures);
    }
    for (const char* pn : {"AVC_TS_MP_SD_AAC_MULT5_ISO", "AVC_TS_MP_SD_AAC_MULT5_T",
                           "AVC_TS_MP_HD_AAC_MULT5_ISO", "AVC_TS_MP_HD_AAC_MULT5_T"}) {
        out.push_back(std::string("http-get:*:video/mp2t:DLNA.ORG_PN=") + pn + ";" + kAvFeatures);
    }
    for (const char* pn : {"MPEG_PS_NTSC", "MPEG_PS_PAL", "MPEG1"}) {
        out.push_back(std::string("http-get:*:video/mpeg:DLNA.ORG_PN=") + pn + ";" + kAvFeatures);
    }
    std::set<std::string> seen;
    for (const char* ext : kServedExtensions) {
        // The "x." turns the extension into a file name for the lookup.
        std::string mime = MediaFolder::MimeTypeFor(std::string("x.") + ext);
        // Extensions may share a MIME type; insert reports true only for the first, so a type gets
        // one plain entry.
        if (seen.insert(mime).second) {
            out.push_back("http-get:*:" + mime + ":" +
                          (IsImage(mime) ? kImageFeatures : kAvFeatures));
        }
    }
    return out;
}

}  // namespace mediahost
