#include "apps/mediahost/catalog/AlbumArt.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace mediahost {

namespace {

constexpr size_t kKeyDigits = 16;
constexpr const char* kExtension = ".jpg";
// MJPEG quantiser scale: small files that still look right at 160 pixels.
constexpr int kJpegQuality = 4;

// FNV-1a, 64 bits: names thumbnails after their source, not a security
// boundary (the folder is ours, the names are only looked up).
std::string Key(const std::string& data) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : data) {
        h = (h ^ c) * 1099511628211ull;
    }
    static const char* digits = "0123456789abcdef";
    std::string key(kKeyDigits, '0');
    for (size_t i = 0; i < kKeyDigits; ++i) {
        key[kKeyDigits - 1 - i] = digits[(h >> (4 * i)) & 0xF];
    }
    return key;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

AVCodecID SniffCodec(const std::string& picture) {
    if (picture.size() > 3 && static_cast<unsigned char>(picture[0]) == 0xFF &&
        static_cast<unsigned char>(picture[1]) == 0xD8) {
        return AV_CODEC_ID_MJPEG;
    }
    if (picture.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        return AV_CODEC_ID_PNG;
    }
    return AV_CODEC_ID_NONE;
}

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;

bool Decode(const std::string& picture, AVFrame* frame) {
    const AVCodec* codec = avcodec_find_decoder(SniffCodec(picture));
    if (codec == nullptr) {
        return false;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !packet) {
        return false;
    }
    // Refused by the decoder before it allocates the picture.
    ctx->max_pixels = static_cast<int64_t>(AlbumArt::kMaxSourceSide) * AlbumArt::kMaxSourceSide;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(picture.size())) < 0) {
        return false;
    }
    std::copy(picture.begin(), picture.end(), packet->data);
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) {
        return false;
    }
    avcodec_send_packet(ctx.get(), nullptr);  // a single picture: drain
    return avcodec_receive_frame(ctx.get(), frame) >= 0 && frame->width > 0 && frame->height > 0 &&
           frame->width <= AlbumArt::kMaxSourceSide && frame->height <= AlbumArt::kMaxSourceSide;
}

// Writes `data` to `path` through a temporary name: a reader never sees a
// part, and two makers of the same thumbnail both leave a whole one.
bool WriteWhole(const std::string& path, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.good()) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// FFmpeg's remarks about odd pictures and videos would flood the operator's
// terminal.
void Quiet() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool FitsDecoder(const AVFrame* frame) {
    return frame->width > 0 && frame->height > 0 && frame->width <= AlbumArt::kMaxSourceSide &&
           frame->height <= AlbumArt::kMaxSourceSide;
}

// A frame of the video a little way in (the first is often black): after a
// tenth of it, at most AlbumArt::kFrameAt.
bool VideoFrame(const std::string& path, AVFrame* frame) {
    AVFormatContext* opened = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&opened, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        return false;
    }
    FormatPtr format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return false;
    }
    int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        return false;
    }
    const AVCodecParameters* par = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    CodecPtr ctx(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !packet || avcodec_parameters_to_context(ctx.get(), par) < 0) {
        return false;
    }
    ctx->max_pixels = static_cast<int64_t>(AlbumArt::kMaxSourceSide) * AlbumArt::kMaxSourceSide;
    ctx->thread_count = 1;  // the probe threads are the parallelism
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        return false;
    }
    int64_t at = std::min<int64_t>(
        format->duration > 0 ? format->duration / 10 : 0,
        std::chrono::duration_cast<std::chrono::microseconds>(AlbumArt::kFrameAt).count());
    if (at > 0) {
        av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BACKWARD);
    }
    for (int i = 0;
         i < AlbumArt::kMaxFramePackets && av_read_frame(format.get(), packet.get()) >= 0; ++i) {
        bool ours = packet->stream_index == stream;
        rc = ours ? avcodec_send_packet(ctx.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            return false;
        }
        if (ours && avcodec_receive_frame(ctx.get(), frame) >= 0) {
            return FitsDecoder(frame);
        }
    }
    avcodec_send_packet(ctx.get(), nullptr);
    return avcodec_receive_frame(ctx.get(), frame) >= 0 && FitsDecoder(frame);
}

}  // namespace

std::string AlbumArt::FromVideo(const std::string& path, const std::string& signature) const {
    if (folder_.empty()) {
        return std::string();
    }
    std::string name = Key("video\n" + signature) + kExtension;
    if (Exists(folder_ + "/" + name)) {
        return name;
    }
    Quiet();
    FramePtr frame(av_frame_alloc());
    std::string jpeg;
    if (!frame || !VideoFrame(path, frame.get()) || !ScaleToJpeg(frame.get(), jpeg)) {
        return std::string();
    }
    ::mkdir(folder_.c_str(), 0700);
    return WriteWhole(folder_ + "/" + name, jpeg) ? name : std::string();
}

int AlbumArt::CoverRank(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string::size_type dot = lower.rfind('.');
    if (dot == std::string::npos) {
        return 0;
    }
    std::string ext = lower.substr(dot + 1);
    if (ext != "jpg" && ext != "jpeg" && ext != "png") {
        return 0;
    }
    std::string stem = lower.substr(0, dot);
    const char* names[] = {"cover", "folder", "album", "front"};
    for (int i = 0; i < 4; ++i) {
        if (stem == names[i]) {
            return i + 1;
        }
    }
    return 0;
}

bool AlbumArt::Thumbnail(const std::string& picture, std::string& jpeg) {
    Quiet();
    jpeg.clear();
    FramePtr source(av_frame_alloc());
    return source && !picture.empty() && Decode(picture, source.get()) &&
           ScaleToJpeg(source.get(), jpeg);
}

bool AlbumArt::ScaleToJpeg(const AVFrame* source, std::string& jpeg) {
    int w = source->width, h = source->height;
    int tw = w, th = h;
    if (w > kMaxSide || h > kMaxSide) {
        if (w >= h) {
            tw = kMaxSide;
            th = std::max(1, static_cast<int>(static_cast<int64_t>(h) * kMaxSide / w));
        } else {
            th = kMaxSide;
            tw = std::max(1, static_cast<int>(static_cast<int64_t>(w) * kMaxSide / h));
        }
    }
    // Full-range 4:2:0, what baseline JPEG decoders take.
    const AVPixelFormat format = AV_PIX_FMT_YUVJ420P;
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(source->format), tw, th,
                                     format, SWS_AREA, nullptr, nullptr, nullptr);
    FramePtr scaled(av_frame_alloc());
    if (sws == nullptr || !scaled) {
        sws_freeContext(sws);
        return false;
    }
    scaled->format = format;
    scaled->width = tw;
    scaled->height = th;
    bool ok =
        av_frame_get_buffer(scaled.get(), 0) >= 0 &&
        sws_scale(sws, source->data, source->linesize, 0, h, scaled->data, scaled->linesize) == th;
    sws_freeContext(sws);
    if (!ok) {
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    CodecPtr enc(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    PacketPtr packet(av_packet_alloc());
    if (!enc || !packet) {
        return false;
    }
    enc->width = tw;
    enc->height = th;
    enc->pix_fmt = format;
    enc->color_range = AVCOL_RANGE_JPEG;
    enc->time_base = AVRational{1, 1};
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * kJpegQuality;
    scaled->quality = enc->global_quality;
    scaled->pts = 0;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0 ||
        avcodec_send_frame(enc.get(), scaled.get()) < 0 ||
        avcodec_send_frame(enc.get(), nullptr) < 0 ||
        avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        return false;
    }
    jpeg.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    return !jpeg.empty();
}

std::string AlbumArt::Make(const std::string& key, const std::string& picture) const {
    std::string name = key + kExtension;
    std::string path = folder_ + "/" + name;
    if (Exists(path)) {
        return name;
    }
    std::string jpeg;
    if (!Thumbnail(picture, jpeg)) {
        return std::string();
    }
    ::mkdir(folder_.c_str(), 0700);
    return WriteWhole(path, jpeg) ? name : std::string();
}

std::string AlbumArt::FromPicture(const std::string& picture) const {
    return picture.empty() || folder_.empty() ? std::string() : Make(Key(picture), picture);
}

std::string AlbumArt::FromFile(const std::string& path, const std::string& signature) const {
    if (folder_.empty()) {
        return std::string();
    }
    std::string key = Key("file\n" + signature);
    if (Exists(folder_ + "/" + key + kExtension)) {
        return key + kExtension;
    }
    struct stat st;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::string();
    }
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= kMaxSourceBytes) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes.empty() ? std::string() : Make(key, bytes);
}

int AlbumArt::Prune(const std::set<std::string>& keep) const {
    std::vector<std::string> names;
    if (DIR* d = folder_.empty() ? nullptr : ::opendir(folder_.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // Temporary files of a maker still at work are left alone.
            if (name.size() == kKeyDigits + std::strlen(kExtension) &&
                name.compare(kKeyDigits, std::string::npos, kExtension) == 0 &&
                keep.count(name) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    int removed = 0;
    for (const std::string& name : names) {
        removed += ::unlink((folder_ + "/" + name).c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

bool AlbumArt::Resolve(const std::string& request_path, std::string& file) const {
    const std::string prefix = kRequestPrefix;
    const std::string ext = kExtension;
    if (folder_.empty() || request_path.size() != prefix.size() + kKeyDigits + ext.size() ||
        request_path.compare(0, prefix.size(), prefix) != 0 ||
        request_path.compare(prefix.size() + kKeyDigits, ext.size(), ext) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < prefix.size() + kKeyDigits; ++i) {
        char c = request_path[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    std::string path = folder_ + "/" + request_path.substr(prefix.size());
    if (!Exists(path)) {
        return false;
    }
    file = path;
    return true;
}

}  // namespace mediahost
