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
    std::string live_ring;    // ring file of a running vrx_rvfrecorder; empty: phone default
    std::string config_file;  // read before the command line; empty: none
};

// What the command line asks for.
enum class HostRequest { kRun, kHelp, kVersion };

// The program's exit codes, listed in --help.
constexpr int kExitStopped = 0;  // stopped by SIGINT, SIGTERM or SIGHUP
constexpr int kExitFailure = 1;  // could not start or could not go on
constexpr int kExitUsage = 2;    // bad command line, config file or folder named

// Applies `args` (no program name; "--name value" and "--name=value"
// alike) on top of what `options` holds: single values are replaced,
// repeatable ones (--interface, --upload) added to. False with `error` set
// for a bad argument; `request` says whether help or the version was asked
// for.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                      HostRequest& request, std::string& error);

// A config file's text as arguments, one per line and each tagged with its
// line number: "name = value" or "name" alone (a flag) becomes "--name=value"
// or "--name"; blank lines and lines starting with '#' are skipped. Names
// are checked when the arguments are parsed. False with `error` set when a
// line is too long or the file too large.
struct ConfigArgument {
    int line = 0;
    std::string arg;
};
bool ParseConfigText(const std::string& text, std::vector<ConfigArgument>& args,
                     std::string& error);

// Limits of a config file: it is read whole.
constexpr size_t kMaxConfigBytes = 64 * 1024;
constexpr size_t kMaxConfigLine = 4096;

const char* HostUsage();

// $XDG_STATE_HOME/tessaryn-mediahost, else $HOME/.local/state/tessaryn-mediahost;
// empty when neither is set to an absolute path (no shared default).
std::string DefaultStateDir();

}  // namespace mediahost

#endif
