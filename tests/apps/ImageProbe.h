#ifndef VRX_TESTS_APPS_IMAGEPROBE_H
#define VRX_TESTS_APPS_IMAGEPROBE_H

// What ffprobe reads of a picture file.

#include <sstream>
#include <string>

#include "tests/apps/HostHarness.h"

namespace vrx_test {

struct ImageProbe {
    bool ok = false;     // ffprobe read it
    std::string output;  // what ffprobe printed, for failure messages
    std::string codec;   // "mjpeg", "png"
    int width = 0;
    int height = 0;
};

// A side in pixels: digits only, else 0.
inline int ImageSide(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

inline ImageProbe ProbeImage(const std::string& file) {
    ImageProbe probe;
    ChildResult r = RunChild({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,width,height", "-of", "csv=p=0", file},
                             std::chrono::seconds(60));
    probe.output = r.out;
    std::istringstream fields(r.out);
    std::string width, height;
    std::getline(fields, probe.codec, ',');
    std::getline(fields, width, ',');
    std::getline(fields, height);
    probe.width = ImageSide(width);
    probe.height = ImageSide(height);
    probe.ok = r.exit_code == 0 && probe.width > 0 && probe.height > 0;
    return probe;
}

}  // namespace vrx_test

#endif
