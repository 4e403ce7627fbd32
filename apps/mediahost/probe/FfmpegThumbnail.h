#ifndef VRX_APPS_MEDIAHOST_FFMPEGTHUMBNAIL_H
#define VRX_APPS_MEDIAHOST_FFMPEGTHUMBNAIL_H

#include <string>

struct AVFrame;

namespace mediahost {

// The probe helper's thumbnails: a JPEG of at most AlbumArt::kMaxSide on
// each side, the aspect kept, made with FFmpeg's decoders, libswscale and
// its MJPEG encoder. Sources larger than AlbumArt::kMaxSourceSide are not
// decoded.
class FfmpegThumbnail {
  public:
    // From a JPEG or PNG picture; false when it cannot be decoded.
    static bool FromPicture(const std::string& picture, std::string& jpeg);
    // From a JPEG or PNG file of at most AlbumArt::kMaxSourceBytes (not
    // through a symbolic link).
    static bool FromFile(const std::string& path, std::string& jpeg);
    // From a frame a little way into a video (AlbumArt::kFrameAt).
    static bool FromVideo(const std::string& path, std::string& jpeg);

  private:
    // The thumbnail's size is worked out from `full_width` x `full_height`,
    // the picture's own size, which `source` may be a reduced decode of.
    static bool ScaleToJpeg(const AVFrame* source, int full_width, int full_height,
                            std::string& jpeg);
};

}  // namespace mediahost

#endif
