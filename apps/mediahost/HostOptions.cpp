#include "apps/mediahost/HostOptions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace mediahost {

namespace {

// URI=FILE or URI=FILE:SIZE.
bool ParseUpload(const std::string& text, UploadTarget& target) {
    std::string::size_type eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        return false;
    }
    target.uri = text.substr(0, eq);
    if (target.uri[0] != '/') {
        target.uri.insert(0, "/");
    }
    target.location = text.substr(eq + 1);
    std::string::size_type colon = target.location.rfind(':');
    if (colon != std::string::npos) {
        std::string size = target.location.substr(colon + 1);
        long long value = 0;
        auto r = std::from_chars(size.data(), size.data() + size.size(), value);
        if (!size.empty() && r.ec == std::errc() && r.ptr == size.data() + size.size() &&
            value >= 0) {
            target.size = value;
            target.location.erase(colon);
        }
    }
    return !target.location.empty() && target.uri.size() > 1;
}

// IFNAMSIZ: the kernel's limit, terminating NUL included.
constexpr size_t kMaxInterfaceName = 16;

}  // namespace

std::string DefaultStateDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/tessaryn-mediahost";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/tessaryn-mediahost";
    }
    return "/tmp/tessaryn-mediahost";
}

const char* HostUsage() {
    return "usage: vrx_mediahost [--media DIR] [--interface NAME]... [--listen loopback|all]\n"
           "                     [--name NAME] [--state DIR] [--upload URI=FILE[:SIZE]]...\n"
           "                     [--live RING] [--verbose]\n"
           "  --media DIR     folder whose files are served (default: ./demo-media, made by\n"
           "                  apps/mediahost/make-demo-media.sh)\n"
           "  --interface N   serve and announce the media server on interface N (repeatable;\n"
           "                  default: wlan0, p2p-wlan0-0 and the machine's first other one)\n"
           "  --listen MODE   loopback: serve on 127.0.0.1 only, not announced; all: serve on\n"
           "                  every network interface, loopback included, and follow\n"
           "                  interface changes\n"
           "  --name NAME     friendly name control points show (default: Tessaryn on HOST)\n"
           "  --state DIR     where the media index and the device description are kept\n"
           "                  (default: ~/.local/state/tessaryn-mediahost)\n"
           "  --upload U=F    accept one HTTP POST to path U and write it to file F from its\n"
           "                  start; :SIZE is the most it takes (longer: 413) and the length\n"
           "                  for progress reports\n"
           "  --verbose       also log every library line to standard error\n"
           "  --live RING     stream the ring file RING, filled by a running vrx_rvfrecorder,\n"
           "                  as /livestream.avi\n";
}

bool ParseHostOptions(int argc, char** argv, HostOptions& options, bool& help, std::string& error) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "missing value after " + arg;
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        } else if (arg == "--media") {
            if (!value(options.media_folder)) {
                return false;
            }
        } else if (arg == "--listen") {
            if (!value(v)) {
                return false;
            }
            if (v == "loopback") {
                options.all_interfaces = false;
                options.loopback = true;
            } else if (v == "all") {
                options.all_interfaces = true;
                options.loopback = false;
            } else {
                error = "--listen takes loopback or all, not " + v;
                return false;
            }
        } else if (arg == "--upload") {
            UploadTarget target;
            if (!value(v)) {
                return false;
            }
            if (!ParseUpload(v, target)) {
                error = "--upload takes URI=FILE[:SIZE], not " + v;
                return false;
            }
            options.uploads.push_back(target);
        } else if (arg == "--interface") {
            if (!value(v)) {
                return false;
            }
            if (v.empty() || v.size() >= kMaxInterfaceName || v.find('/') != std::string::npos) {
                error = "--interface takes an interface name, not " + v;
                return false;
            }
            options.interfaces.push_back(v);
            options.all_interfaces = false;
            options.loopback = false;
        } else if (arg == "--name") {
            if (!value(options.friendly_name)) {
                return false;
            }
            if (options.friendly_name.empty()) {
                error = "--name takes a non-empty name";
                return false;
            }
        } else if (arg == "--state") {
            if (!value(options.state_dir)) {
                return false;
            }
        } else if (arg == "--live") {
            if (!value(options.live_ring)) {
                return false;
            }
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

}  // namespace mediahost
