#include "apps/mediahost/catalog/MediaProbe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <mutex>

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
// A tag longer than this is cut: it ends up in every DIDL-Lite answer.
constexpr size_t kMaxTagBytes = 1024;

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

struct FormatCloser {
    AVFormatContext* ctx;
    ~FormatCloser() { avformat_close_input(&ctx); }
};

}  // namespace

bool MediaProbe::Probe(const std::string& path, MediaInfo& info) {
    static std::once_flag quiet;
    // FFmpeg's own warnings about odd files would flood the operator's terminal.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    info = MediaInfo();
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "probesize", kMaxProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", kMaxAnalyzeMicros, 0);
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    AVFormatContext* ctx = nullptr;
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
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
    FillTag(info.title, ctx->metadata, "title");
    FillTag(info.artist, ctx->metadata, "artist");
    FillTag(info.album, ctx->metadata, "album");
    FillTag(info.date, ctx->metadata, "date");
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* s = ctx->streams[i];
        const AVCodecParameters* par = s->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && info.video_codec.empty()) {
            // An MP3's cover picture is a video stream to FFmpeg, not a picture size.
            if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
                continue;
            }
            info.video_codec = avcodec_get_name(par->codec_id);
            info.width = par->width;
            info.height = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && info.audio_codec.empty()) {
            info.audio_codec = avcodec_get_name(par->codec_id);
            info.channels = par->ch_layout.nb_channels;
            info.sample_rate = par->sample_rate;
        }
        // Ogg and FLAC keep their tags on the stream.
        FillTag(info.title, s->metadata, "title");
        FillTag(info.artist, s->metadata, "artist");
        FillTag(info.album, s->metadata, "album");
        FillTag(info.date, s->metadata, "date");
    }
    return true;
}

}  // namespace mediahost
