#include "apps/mediahost/probe/FfmpegProbe.h"

#include "apps/mediahost/catalog/ProbeFields.h"
#include "apps/mediahost/catalog/TagText.h"
#include "apps/mediahost/probe/Mp3Sniff.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mediahost {

namespace {

// Bounds on what FFmpeg reads to find the streams: a broken or hostile file
// must not make indexing read or decode without end.
constexpr int64_t kMaxProbeBytes = 5 * 1000 * 1000;
constexpr int64_t kMaxAnalyzeMicros = 5 * 1000 * 1000;
// Files in the folder may come from anyone (uploads): FFmpeg may read
// nothing but local files (a playlist inside would otherwise make it fetch
// URLs) and only through the demuxers of the media types served.
constexpr const char* kProtocols = "file";
constexpr const char* kFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,mpegvideo,mp3,wav,flac,ogg,aac,"
    "image2,jpeg_pipe,png_pipe,gif,bmp_pipe";
constexpr size_t kMaxTagBytes = ProbeFields::kMaxTagBytes;

std::string Tag(AVDictionary* tags, const char* key) {
    AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
    if (e == nullptr || e->value == nullptr) {
        return std::string();
    }
    std::string value = e->value;
    if (value.size() > kMaxTagBytes) {
        value.resize(kMaxTagBytes);
    }
    return value;
}

void FillTag(std::string& field, AVDictionary* tags, const char* key) {
    if (field.empty()) {
        field = Tag(tags, key);
    }
}

// Every tag this probe reads, from the container or (Ogg, FLAC) a stream.
void FillTags(MediaInfo& info, AVDictionary* tags) {
    FillTag(info.title, tags, "title");
    FillTag(info.artist, tags, "artist");
    FillTag(info.album, tags, "album");
    FillTag(info.date, tags, "date");
    FillTag(info.genre, tags, "genre");
    FillTag(info.album_artist, tags, "album_artist");
    FillTag(info.composer, tags, "composer");
    if (info.track == 0) {
        info.track = TagText::Number(Tag(tags, "track"));
    }
    if (info.disc == 0) {
        info.disc = TagText::Number(Tag(tags, "disc"));
    }
}

// The MP3 demuxer when the file is plainly MP3 (Mp3Sniff), else null:
// FFmpeg then tries every demuxer on it, as for any other file.
const AVInputFormat* KnownFormat(const std::string& path) {
    // Not held up by a FIFO put in a file's place.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    unsigned char head[Mp3Sniff::kTagHeadBytes];
    unsigned char frames[Mp3Sniff::kFrameBytes];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    size_t tag = n > 0 ? Mp3Sniff::TagBytes(head, static_cast<size_t>(n)) : 0;
    ssize_t got = n > 0 ? ::pread(fd, frames, sizeof frames, static_cast<off_t>(tag)) : -1;
    ::close(fd);
    return got > 0 && Mp3Sniff::Frames(frames, static_cast<size_t>(got))
               ? av_find_input_format("mp3")
               : nullptr;
}

struct FormatCloser {
    AVFormatContext* ctx;
    ~FormatCloser() { avformat_close_input(&ctx); }
};

}  // namespace

bool FfmpegProbe::Probe(const std::string& path, MediaInfo& info, std::string* picture) {
    info = MediaInfo();
    if (picture != nullptr) {
        picture->clear();
    }
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "probesize", kMaxProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", kMaxAnalyzeMicros, 0);
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    AVFormatContext* ctx = nullptr;
    int rc = avformat_open_input(&ctx, path.c_str(), KnownFormat(path), &options);
    av_dict_free(&options);
    if (rc < 0) {
        return false;
    }
    FormatCloser closer{ctx};
    ctx->max_analyze_duration = kMaxAnalyzeMicros;
    AVDictionary** stream_options = nullptr;
    if (avformat_find_stream_info(ctx, stream_options) < 0) {
        return false;
    }
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        info.duration_ms = ctx->duration / (AV_TIME_BASE / 1000);
    }
    if (ctx->bit_rate > 0) {
        info.bitrate = ctx->bit_rate;
    }
    FillTags(info, ctx->metadata);
    if (ctx->iformat != nullptr && std::string(ctx->iformat->name) == "mpegts") {
        int64_t packet_size = 0;
        if (av_opt_get_int(ctx->priv_data, "ts_packetsize", 0, &packet_size) >= 0) {
            info.ts_packet_size = static_cast<int>(packet_size);
        }
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* s = ctx->streams[i];
        const AVCodecParameters* par = s->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && info.video_codec.empty()) {
            // An MP3's cover picture is a video stream to FFmpeg, not a picture size.
            if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
                if (picture != nullptr && picture->empty() && s->attached_pic.size > 0 &&
                    static_cast<size_t>(s->attached_pic.size) <= ProbeFields::kMaxPictureBytes) {
                    picture->assign(reinterpret_cast<const char*>(s->attached_pic.data),
                                    static_cast<size_t>(s->attached_pic.size));
                }
                continue;
            }
            info.video_codec = avcodec_get_name(par->codec_id);
            info.width = par->width;
            info.height = par->height;
            info.video_profile = par->profile;
            info.video_level = par->level;
            AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                info.frame_rate_milli = static_cast<int>(av_rescale(1000, rate.num, rate.den));
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && info.audio_codec.empty()) {
            info.audio_codec = avcodec_get_name(par->codec_id);
            info.channels = par->ch_layout.nb_channels;
            info.sample_rate = par->sample_rate;
            info.audio_profile = par->profile;
        }
        // Ogg and FLAC keep their tags on the stream.
        FillTags(info, s->metadata);
    }
    return true;
}

}  // namespace mediahost
