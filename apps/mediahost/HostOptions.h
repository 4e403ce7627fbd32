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
    bool all_interfaces = false;  // every interface, also later ones
    bool loopback = false;        // 127.0.0.1 only
    // Neither: these interfaces; none named: the library's own (wlan0,
    // p2p-wlan0-0) and the machine's first other one.
    std::vector<std::string> interfaces;
    std::string friendly_name;  // empty: "Tessaryn on HOSTNAME"
    std::string state_dir;      // index and device folder; empty: DefaultStateDir()
    bool verbose = false;
    std::vector<UploadTarget> uploads;
    std::string live_ring;  // ring file of a running vrx_rvfrecorder; empty: phone default
};

// Parses the command line. False with `error` set for bad arguments; true
// with `help` set when usage was asked for.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, bool& help, std::string& error);

const char* HostUsage();

// $XDG_STATE_HOME/tessaryn-mediahost, else ~/.local/state/tessaryn-mediahost.
std::string DefaultStateDir();

}  // namespace mediahost

#endif
