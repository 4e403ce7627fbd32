#ifndef VRX_APPS_MEDIAHOST_PROBEFIELDS_H
#define VRX_APPS_MEDIAHOST_PROBEFIELDS_H

#include <cstddef>
#include <string>

#include "apps/mediahost/catalog/MediaInfo.h"
#include "apps/mediahost/catalog/ProbeMessage.h"

namespace mediahost {

// The probe helper's requests and answers as typed values, and every name
// of its protocol. Four requests, each answered by one message whose "ok"
// is "1" (done) or "0" (the file or picture could not be read):
//   probe: "path", "want_picture" ("1" or "0") -> the MediaInfo fields,
//          "picture" (an embedded cover, when wanted and there)
//   still: "picture" (JPEG or PNG bytes)       -> "jpeg" (a thumbnail)
//   image: "path" (a JPEG or PNG file)         -> "jpeg" (a thumbnail)
//   frame: "path" (a video)                    -> "jpeg" (a thumbnail)
// Pure functions; the readers refuse unknown fields and numbers out of
// range, so a helper gone wrong cannot put garbage in the index.
class ProbeFields {
  public:
    // An embedded picture larger than this is left out by the helper.
    static constexpr size_t kMaxPictureBytes = 8 * 1000 * 1000;
    // A thumbnail of at most 160x160 is far smaller.
    static constexpr size_t kMaxJpegBytes = 1000 * 1000;
    // Tags are cut to this by the helper: they end up in every DIDL-Lite answer.
    static constexpr size_t kMaxTagBytes = 1024;
    static constexpr size_t kMaxCodecBytes = 32;
    static constexpr size_t kMaxPathBytes = 4096;  // PATH_MAX

    enum class Op { kProbe, kStill, kImage, kFrame };
    struct Request {
        Op op = Op::kProbe;
        std::string path;     // probe, image, frame
        std::string picture;  // still
        bool want_picture = false;
    };

    static ProbeMessage::Fields ProbeRequest(const std::string& path, bool want_picture);
    static ProbeMessage::Fields StillRequest(const std::string& picture);
    static ProbeMessage::Fields ImageRequest(const std::string& path);
    static ProbeMessage::Fields FrameRequest(const std::string& path);
    // The helper's side; false for anything but one whole request.
    static bool ReadRequest(const ProbeMessage::Fields& fields, Request& out);

    // `picture` is left out when empty.
    static ProbeMessage::Fields ProbeAnswer(bool read, const MediaInfo& info,
                                            const std::string& picture);
    static ProbeMessage::Fields ImageAnswer(bool made, const std::string& jpeg);

    // The host's side. False when `fields` is no such answer; otherwise
    // `read` tells whether the helper could read the file, and `info` and
    // `picture` (when given) hold what it found.
    static bool ReadProbeAnswer(const ProbeMessage::Fields& fields, bool& read, MediaInfo& info,
                                std::string* picture);
    static bool ReadImageAnswer(const ProbeMessage::Fields& fields, bool& made, std::string& jpeg);

  private:
    // A whole decimal number (an optional '-', no leading zeros) in
    // [min, max].
    static bool Number(const std::string& text, long long min, long long max, long long& out);
    static bool Flag(const ProbeMessage::Fields& fields, const char* name, bool& out);
};

}  // namespace mediahost

#endif
