/*
 * Turns command line arguments and the text of a config file into one HostOptions, without opening
 * a file itself. ParseConfigText rewrites each setting into the "--name=value" form that
 * ParseHostOptions accepts, so both sources go through the same checks. A later single value
 * replaces an earlier one, so the config file's arguments have to be applied before those of the
 * command line for the latter to win. Results go out through reference parameters, and a false
 * return can leave them partly filled.
 */
#include "apps/mediahost/HostOptions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace mediahost {

namespace {

// URI=FILE or URI=FILE:SIZE.
bool ParseUpload(const std::string& text, UploadTarget& target) {
    // Splits at the first '=', so FILE may contain '=' but URI may not. An empty side is refused:
    // "=f" and "/up=" both fail.
    std::string::size_type eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        return false;
    }
    target.uri = text.substr(0, eq);
    if (target.uri[0] != '/') {
        target.uri.insert(0, "/");
    }
    target.location = text.substr(eq + 1);
    // Taken from the right, so that earlier colons stay in the name: "/up=a:b:500" gives location
    // "a:b" and size 500.
    std::string::size_type colon = target.location.rfind(':');
    if (colon != std::string::npos) {
        std::string size = target.location.substr(colon + 1);
        long long value = 0;
        auto r = std::from_chars(size.data(), size.data() + size.size(), value);
        // The suffix is a size only if all of it is a non-negative decimal number that fits a long
        // long. Otherwise the colon belongs to the file name and the size stays 0: "/up=clip:v2"
        // is stored at "clip:v2", and "-5" or an overflowing number is kept in the name likewise.
        if (!size.empty() && r.ec == std::errc() && r.ptr == size.data() + size.size() &&
            value >= 0) {
            target.size = value;
            target.location.erase(colon);
        }
    }
    // Refuses what only shows after the split: "/up=:500" has no file name left once the size is
    // cut off, and "/=f" names just the root path.
    return !target.location.empty() && target.uri.size() > 1;
}

// IFNAMSIZ: the kernel's limit, terminating NUL included.
constexpr size_t kMaxInterfaceName = 16;

std::string Trim(const std::string& s) {
    // '\r' is in the set so that config files with CRLF line ends give the same values.
    const char* space = " \t\r";
    std::string::size_type begin = s.find_first_not_of(space);
    if (begin == std::string::npos) {
        return std::string();
    }
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

}  // namespace

std::string DefaultStateDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative path would depend on the folder the program is started from, so it is passed over
    // like an unset one, and so is an empty string, whose first character is NUL.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/tessaryn-mediahost";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/tessaryn-mediahost";
    }
    return std::string();
}

const char* HostUsage() {
    // A string literal, so callers must not free it. The defaults and exit codes in it repeat
    // values from the header and have to change with them.
    return "usage: vrx_mediahost [OPTION]...\n"
           "Serves the files of one folder over HTTP and as a UPnP/DLNA media server.\n"
           "\n"
           "  --media DIR     folder whose files are served (default: ./demo-media, made by\n"
           "                  apps/mediahost/make-demo-media.sh)\n"
           "  --interface N   serve and announce the media server on interface N (repeatable;\n"
           "                  default: wlan0, p2p-wlan0-0 and the machine's first other one)\n"
           "  --listen MODE   loopback: serve on 127.0.0.1 only, not announced; all: serve on\n"
           "                  every network interface, loopback included, and follow\n"
           "                  interface changes\n"
           "  --name NAME     friendly name control points show (default: Tessaryn on HOST)\n"
           "  --state DIR     where the media index and the device description are kept;\n"
           "                  one running program per folder (default:\n"
           "                  $XDG_STATE_HOME/tessaryn-mediahost, else\n"
           "                  $HOME/.local/state/tessaryn-mediahost)\n"
           "  --upload U=F    accept one HTTP POST to path U and write it to file F from its\n"
           "                  start; :SIZE is the most it takes (longer: 413) and the length\n"
           "                  for progress reports\n"
           "  --live RING     stream the ring file RING, filled by a running vrx_rvfrecorder,\n"
           "                  as /livestream.avi\n"
           "  --config FILE   read options from FILE first, one per line: 'media = DIR',\n"
           "                  'interface = wlan0', 'verbose'; '#' starts a comment line;\n"
           "                  the command line adds to and overrides them\n"
           "  --verbose       also log every library line to standard error\n"
           "  --help          print this help and exit\n"
           "  --version       print the version and exit\n"
           "Every option also takes the form --option=VALUE.\n"
           "\n"
           "SIGINT, SIGTERM and SIGHUP stop the program cleanly, also while it indexes;\n"
           "the next start goes on with the index where it stopped.\n"
           "\n"
           "Exit status:\n"
           "  0  stopped by a signal\n"
           "  1  could not start or go on (a port, the state folder, another program\n"
           "     holding the state folder, indexing)\n"
           "  2  bad command line or config file, --media naming no readable folder,\n"
           "     or no state folder to use\n";
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                      HostRequest& request, std::string& error) {
    request = HostRequest::kRun;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inline_value;
        bool has_inline = false;
        std::string::size_type eq = arg.find('=');
        // Long options alone are split, at the first '=': "--upload=/up=f" becomes "--upload" with
        // the value "/up=f". "-v=1" stays whole and ends as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.erase(eq);
            has_inline = true;
        }
        // Takes the inline value, else the next argument. i is captured by reference, so ++i makes
        // the loop step over the argument used here. That argument is taken whatever it looks
        // like: "--name --verbose" sets the name to "--verbose".
        auto value = [&](std::string& out) {
            if (has_inline) {
                out = inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "missing value after " + arg;
                return false;
            }
            out = args[++i];
            return true;
        };
        auto flag = [&] {
            if (has_inline) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            if (!flag()) {
                return false;
            }
            // Returns at once, so arguments after this one are not checked, while a bad one before
            // it has already failed.
            request = HostRequest::kHelp;
            return true;
        } else if (arg == "--version") {
            if (!flag()) {
                return false;
            }
            request = HostRequest::kVersion;
            return true;
        } else if (arg == "--media") {
            if (!value(options.media_folder)) {
                return false;
            }
            // "--media=" counts as having a value, an empty one, so value() lets it through and it
            // has to be caught here.
            if (options.media_folder.empty()) {
                error = "--media takes a folder";
                return false;
            }
        } else if (arg == "--listen") {
            if (!value(v)) {
                return false;
            }
            if (v == "loopback") {
                // Setting one mode clears the other, so the last --listen decides and the two are
                // not left set together.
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
            // The limit counts the NUL, so the longest name accepted has 15 characters.
            if (v.empty() || v.size() >= kMaxInterfaceName || v.find('/') != std::string::npos) {
                error = "--interface takes an interface name, not " + v;
                return false;
            }
            // Naming an interface cancels an earlier --listen: "listen = all" in the config file
            // and then "--interface wlan0" on the command line serve on named interfaces again.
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
            if (options.state_dir.empty()) {
                error = "--state takes a folder";
                return false;
            }
        } else if (arg == "--live") {
            if (!value(options.live_ring)) {
                return false;
            }
        } else if (arg == "--config") {
            if (!value(options.config_file)) {
                return false;
            }
            if (options.config_file.empty()) {
                error = "--config takes a file";
                return false;
            }
        } else if (arg == "--verbose" || arg == "-v") {
            if (!flag()) {
                return false;
            }
            options.verbose = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

bool ParseConfigText(const std::string& text, std::vector<ConfigArgument>& args,
                     std::string& error) {
    if (text.size() > kMaxConfigBytes) {
        error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    int number = 0;
    for (std::string::size_type at = 0; at < text.size();) {
        std::string::size_type nl = text.find('\n', at);
        std::string::size_type end = nl == std::string::npos ? text.size() : nl;
        ++number;
        // Measured before trimming, so comments and surrounding blanks count towards the limit.
        if (end - at > kMaxConfigLine) {
            error = "line " + std::to_string(number) + " is longer than " +
                    std::to_string(kMaxConfigLine) + " bytes";
            return false;
        }
        std::string line = Trim(text.substr(at, end - at));
        // For a last line without a newline this is one past the size, which ends the loop.
        at = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string::size_type eq = line.find('=');
        // Without '=', eq is npos and substr takes the whole line, so "verbose" becomes
        // "--verbose".
        std::string arg = "--" + Trim(line.substr(0, eq));
        if (eq != std::string::npos) {
            arg += "=" + Trim(line.substr(eq + 1));
        }
        args.push_back({number, arg});
    }
    return true;
}

}  // namespace mediahost
