#ifndef VRX_APPS_MEDIAHOST_HOSTOPTIONS_H
#define VRX_APPS_MEDIAHOST_HOSTOPTIONS_H

#include <string>
#include <vector>

namespace mediahost {

// One announced upload: a POST to `uri` is stored at `location`.
struct UploadTarget {
    std::string uri;  // begins with '/'
    std::string location;
    long long size = 0;  // 0: unknown
};

struct HostOptions {
    std::string media_folder = "demo-media";
    bool all_interfaces = false;  // false: loopback only
    bool verbose = false;
    std::vector<UploadTarget> uploads;
};

// Parses the command line. False with `error` set for bad arguments; true
// with `help` set when usage was asked for.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, bool& help, std::string& error);

const char* HostUsage();

}  // namespace mediahost

#endif
