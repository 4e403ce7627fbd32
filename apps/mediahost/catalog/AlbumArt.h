#ifndef VRX_APPS_MEDIAHOST_ALBUMART_H
#define VRX_APPS_MEDIAHOST_ALBUMART_H

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "apps/mediahost/catalog/ProbeMessage.h"

namespace mediahost {

class ProbeCancel;

// Album art as DLNA thumbnails (JPEG_TN: a JPEG of at most 160x160, DLNA
// guidelines 7.1.3), made by the probe helper (ProbeHelperPool) from an
// embedded picture, a cover file beside the music, a photo or a frame of a
// video; the sizes below are what the helper keeps to. Each
// thumbnail is a file in the art folder named after what it was made from,
// so it is made once and shared by every track of an album.
class AlbumArt {
  public:
    static constexpr int kMaxSide = 160;
    // A cover file larger than this is not read.
    static constexpr int64_t kMaxSourceBytes = 16 * 1000 * 1000;
    // Larger pictures are not decoded: a hostile header must not make us
    // allocate gigabytes.
    static constexpr int kMaxSourceSide = 8192;
    // A video's thumbnail is a frame from a tenth of the way in, at most
    // this far; found within this many packets read after the seek.
    static constexpr std::chrono::seconds kFrameAt{10};
    static constexpr int kMaxFramePackets = 500;
    // Request paths of the thumbnails at the media endpoint. Hidden, so no
    // indexed file of the media folder can have one.
    static constexpr const char* kRequestPrefix = "/.albumart/";

    // `folder` is where thumbnails are kept; created when missing. A fired
    // `cancel` (which must outlive this) makes no more thumbnails.
    explicit AlbumArt(const std::string& folder, const ProbeCancel* cancel = nullptr)
        : folder_(folder), cancel_(cancel) {}

    // The thumbnail of an embedded picture (JPEG or PNG bytes): its file
    // name in the folder, made unless there already; empty when the picture
    // cannot be decoded or written.
    std::string FromPicture(const std::string& picture) const;
    // The same for a cover file; `signature` tells its versions apart
    // (path, size and modification time).
    std::string FromFile(const std::string& path, const std::string& signature) const;

    // The same for a frame of a video file.
    std::string FromVideo(const std::string& path, const std::string& signature) const;

    // Removes the thumbnails whose names `keep` does not list (made from
    // files since changed or gone); returns how many.
    int Prune(const std::set<std::string>& keep) const;

    // The thumbnail's file for a request path ("/.albumart/0123456789abcdef.jpg"),
    // when it names one that exists. Parsing and one stat.
    bool Resolve(const std::string& request_path, std::string& file) const;

    // Cover, folder, album or front with a .jpg, .jpeg or .png ending,
    // letter case ignored: 1 to 4 in that order of preference, 0 if not one.
    static int CoverRank(const std::string& name);
    // A JPEG of `picture` scaled to fit 160x160, the aspect kept; false when
    // it cannot be decoded.
    static bool Thumbnail(const std::string& picture, std::string& jpeg);
    static std::string RequestPath(const std::string& file_name) {
        return kRequestPrefix + file_name;
    }
    const std::string& Folder() const { return folder_; }

  private:
    // A thumbnail made by the helper; false when it made none.
    static bool Ask(const ProbeMessage::Fields& request, std::string& jpeg,
                    const ProbeCancel* cancel);
    // The thumbnail `key`, made by the helper on `request` unless there already.
    std::string Make(const std::string& key, const ProbeMessage::Fields& request) const;

    std::string folder_;
    const ProbeCancel* cancel_;
};

}  // namespace mediahost

#endif
