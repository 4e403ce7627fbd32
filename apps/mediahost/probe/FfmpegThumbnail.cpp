/*
 * Makes small JPEG thumbnails from picture bytes in memory, from a picture file or from a video,
 * with FFmpeg decoding, scaling and encoding. The file route only loads the bytes and hands them
 * to the in-memory route, which decodes a JPEG or PNG; the video route decodes a single frame.
 * Both end in ScaleToJpeg, which takes the full size apart from the frame because a JPEG may have
 * been decoded smaller. The three entry points clear the output first, so it is empty whenever
 * they return false. Codec contexts, frames and packets sit in unique_ptrs, so early returns free
 * them.
 */
#include "apps/mediahost/probe/FfmpegThumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "apps/mediahost/catalog/AlbumArt.h"
#include "apps/mediahost/probe/JpegSize.h"

namespace mediahost {

namespace {

// MJPEG quantiser scale: small files that still look right at 160 pixels.
constexpr int kJpegQuality = 4;
// The MJPEG decoder's smallest reduced size: 1/8 (its 8x8 blocks' DC).
constexpr int kMaxLowres = 3;

// Goes by the leading bytes alone. Anything but JPEG or PNG gives AV_CODEC_ID_NONE, for which
// Decode finds no decoder and fails. The PNG compare is fine on short input: it then simply does
// not match.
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

// A JPEG is decoded at 1/2, 1/4 or 1/8 of its size when that still leaves
// AlbumArt::kMaxSide on its long side: a photo's thumbnail then costs a
// fraction of decoding it whole. `width`, `height`: the full size, which
// the thumbnail's size is worked out from (0 when not known).
int Lowres(const std::string& picture, int& width, int& height) {
    // Stays 0 for a PNG, or when the JPEG's size cannot be read; Decode then takes the size from
    // the decoded frame.
    width = height = 0;
    if (SniffCodec(picture) != AV_CODEC_ID_MJPEG ||
        !JpegSize::Read(reinterpret_cast<const unsigned char*>(picture.data()), picture.size(),
                        width, height)) {
        return 0;
    }
    int side = std::max(width, height);
    int lowres = 0;
    // Halves while the next halving still leaves kMaxSide. Were that 160, a long side of 1000
    // would give 500, then 250, and stop before 125: lowres 2.
    while (lowres < kMaxLowres && (side >> (lowres + 1)) >= AlbumArt::kMaxSide) {
        ++lowres;
    }
    return lowres;
}

// The reduced size FFmpeg decodes to: rounded up.
int Reduced(int side, int lowres) {
    // For example, 1001 at lowres 2 is (1001 + 3) >> 2 = 251, where plain division would give 250
    // and fail Decode's match.
    return (side + (1 << lowres) - 1) >> lowres;
}

bool Decode(const std::string& picture, AVFrame* frame, int& width, int& height) {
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
    // Must come before avcodec_open2, which reads lowres when it sets the decoder up. This also
    // fills in width and height from the header.
    int lowres = Lowres(picture, width, height);
    ctx->lowres = lowres;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(picture.size())) < 0) {
        return false;
    }
    // The packet gets its own copy because av_new_packet adds the zeroed padding that decoders may
    // read past the end; a std::string does not promise it.
    std::copy(picture.begin(), picture.end(), packet->data);
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) {
        return false;
    }
    avcodec_send_packet(ctx.get(), nullptr);  // a single picture: drain
    if (avcodec_receive_frame(ctx.get(), frame) < 0 || frame->width <= 0 || frame->height <= 0 ||
        frame->width > AlbumArt::kMaxSourceSide || frame->height > AlbumArt::kMaxSourceSide) {
        return false;
    }
    // The frame may be up to 8 times smaller per side than the picture, so the full size from the
    // header is held to the limit as well.
    if (width > AlbumArt::kMaxSourceSide || height > AlbumArt::kMaxSourceSide) {
        return false;
    }
    // A header that does not match what was decoded sizes nothing.
    if (Reduced(width, lowres) != frame->width || Reduced(height, lowres) != frame->height) {
        // Also the normal path for a PNG, whose width and height are still 0 here.
        width = frame->width;
        height = frame->height;
    }
    return true;
}

// max_pixels bounds only the area: a frame twice kMaxSourceSide wide and half as high would pass
// it, so each side is checked too.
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
    // Taken over only after success: avformat_open_input frees the context itself when it fails.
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
    // Both values are in microseconds: a 60 second video gives 6000000, unless kFrameAt is less.
    // An unknown duration is negative and gives 0, so no seek.
    int64_t at = std::min<int64_t>(
        format->duration > 0 ? format->duration / 10 : 0,
        std::chrono::duration_cast<std::chrono::microseconds>(AlbumArt::kFrameAt).count());
    if (at > 0) {
        // Stream -1 means the time is in AV_TIME_BASE units. BACKWARD lands on a key frame at or
        // before it, from which decoding can start. A failed seek is not fatal; reading just goes
        // on.
        av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BACKWARD);
    }
    // The limit counts packets of every stream, audio included, not just those sent to the
    // decoder.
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
    // Decoders may hold frames back for reordering, so a short video, or one that hit the packet
    // limit, may give its first frame only when drained.
    avcodec_send_packet(ctx.get(), nullptr);
    return avcodec_receive_frame(ctx.get(), frame) >= 0 && FitsDecoder(frame);
}

}  // namespace

// The two strings must be distinct, since jpeg is cleared before picture is read.
bool FfmpegThumbnail::FromPicture(const std::string& picture, std::string& jpeg) {
    jpeg.clear();
    FramePtr source(av_frame_alloc());
    int width = 0, height = 0;
    return source && !picture.empty() && Decode(picture, source.get(), width, height) &&
           ScaleToJpeg(source.get(), width, height, jpeg);
}

bool FfmpegThumbnail::FromFile(const std::string& path, std::string& jpeg) {
    jpeg.clear();
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    std::string bytes;
    // Checks the open descriptor, not the path, so what is checked is what gets read. A refused
    // file leaves bytes empty, which FromPicture turns down.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= AlbumArt::kMaxSourceBytes) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may return less than asked for. The loop ends early at end of file or on an
        // error, and the buffer is then cut to what arrived.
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
    return FromPicture(bytes, jpeg);
}

bool FfmpegThumbnail::FromVideo(const std::string& path, std::string& jpeg) {
    jpeg.clear();
    FramePtr frame(av_frame_alloc());
    // VideoFrame never sets lowres, so the frame's own size is the full size.
    return frame && VideoFrame(path, frame.get()) &&
           ScaleToJpeg(frame.get(), frame->width, frame->height, jpeg);
}

bool FfmpegThumbnail::ScaleToJpeg(const AVFrame* source, int full_width, int full_height,
                                  std::string& jpeg) {
    // The target comes from the full size, as the reduced sides are rounded and would shift the
    // proportions. A picture already within kMaxSide is not enlarged.
    int w = full_width, h = full_height;
    int tw = w, th = h;
    if (w > AlbumArt::kMaxSide || h > AlbumArt::kMaxSide) {
        if (w >= h) {
            tw = AlbumArt::kMaxSide;
            // With a kMaxSide of 160, 4000x3000 becomes 160x120; 4000x10 would round down to
            // height 0, hence the minimum of 1.
            th = std::max(1, static_cast<int>(static_cast<int64_t>(h) * AlbumArt::kMaxSide / w));
        } else {
            th = AlbumArt::kMaxSide;
            tw = std::max(1, static_cast<int>(static_cast<int64_t>(w) * AlbumArt::kMaxSide / h));
        }
    }
    // Full-range 4:2:0, what baseline JPEG decoders take.
    const AVPixelFormat format = AV_PIX_FMT_YUVJ420P;
    // The source may be the picture decoded at a reduced size: never
    // smaller than the thumbnail (Lowres).
    SwsContext* sws =
        sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                       tw, th, format, SWS_AREA, nullptr, nullptr, nullptr);
    FramePtr scaled(av_frame_alloc());
    if (sws == nullptr || !scaled) {
        // sws_freeContext accepts null, so one branch serves both failures.
        sws_freeContext(sws);
        return false;
    }
    // av_frame_get_buffer needs format, width and height to size the planes.
    scaled->format = format;
    scaled->width = tw;
    scaled->height = th;
    bool ok = av_frame_get_buffer(scaled.get(), 0) >= 0 &&
              sws_scale(sws, source->data, source->linesize, 0, source->height, scaled->data,
                        scaled->linesize) == th;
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
    // Selects a fixed quantiser instead of a target bit rate. The scale is given in lambda units,
    // hence FF_QP2LAMBDA, and set on the frame as well.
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
    // Copied out because the packet's data is freed on return.
    jpeg.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    return !jpeg.empty();
}

}  // namespace mediahost
