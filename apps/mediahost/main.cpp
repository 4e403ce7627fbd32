// A command-line host for the media service: plays the phone app's part on
// Linux. It maps each requested path to a file under one media folder,
// announces upload targets and prints what the service reports: short
// lines of its own on standard output, the library's log only with
// --verbose (its error lines also show on healthy paths). On the library's
// UPnP framework it makes the folder a DLNA media server that control
// points find, browse and play from.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/mediahost/HostOptions.h"
#include "apps/mediahost/IndexProgress.h"
#include "apps/mediahost/InterfaceWatcher.h"
#include "apps/mediahost/LiveRecorder.h"
#include "apps/mediahost/StateLock.h"
#include "apps/mediahost/StopSignal.h"
#include "apps/mediahost/TerminalText.h"
#include "apps/mediahost/catalog/MediaFolder.h"
#include "apps/mediahost/catalog/ProbeHelperPool.h"
#include "apps/mediahost/dlna/DlnaProfile.h"
#include "apps/mediahost/dlna/DlnaServer.h"
#include "dms_streaming/ContentPath.h"
#include "dms_streaming/DmsStreamingApi.h"
#include "dms_streaming/RvfSettings.h"
#include "host_core/HostCoreApi.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/PlatformLog.h"

namespace dms = mediasharedevice::dms_streaming;
namespace network_layer = vrx_upnp::network_layer;
namespace host_core = vrx_upnp::host_core;

namespace {

// malloc arenas for all of the host's threads (M_ARENA_MAX).
constexpr int kMallocArenas = 1;
constexpr size_t kListedFiles = 20;
constexpr const char* kLoopbackName = "lo";
constexpr const char* kLoopbackIp = "127.0.0.1";
constexpr const char* kLoopbackMask = "255.0.0.0";
// The framework's HTTP server (descriptions, control, eventing) and SSDP.
constexpr int kUpnpPort = 49152;
constexpr int kSsdpPort = 1900;
// Unicast SSDP requests arrive on it. Search answers and every other
// outgoing datagram leave from a client port the system picks, not from
// this port nor from 1900.
constexpr int kUdpPort = 49153;
// Every module's log at every level, under the program's tag.
constexpr int kAllLogLevels = 255;
constexpr const char* kLogTag = "VRX_MEDIAHOST";

// How long a new address may take until its server listens.
constexpr int kServerStartLimitMs = 5000;

// The program's own threads, and those FFmpeg starts, get what Android
// gives an app's threads instead of the stack limit of the process
// (mostly 8 MiB of address space each); the library sizes its own. The
// sanitizers' instrumentation needs more, so under them all keep it.
constexpr size_t kHostThreadStack = 1024 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRX_HOST_DEFAULT_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VRX_HOST_DEFAULT_STACKS 1
#endif
#endif

void SizeThreadStacks() {
#if !defined(VRX_HOST_DEFAULT_STACKS)
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return;
    }
    if (pthread_attr_setstacksize(&attributes, kHostThreadStack) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
#endif
}

using mediahost::kExitFailure;
using mediahost::kExitStopped;
using mediahost::kExitUsage;

mediahost::MediaFolder g_folder;
std::unique_ptr<mediahost::LiveRecorder> g_recorder;  // set before the service starts
using mediahost::Printable;
// Port served on each address; PrintUrls fills it before the interface
// watcher starts, the watcher's thread alone uses it from then on.
std::map<std::string, int> g_served_ports;
// Set while the media server runs; read by the request callback.
std::atomic<mediahost::DlnaServer*> g_dlna{nullptr};

char* Dup(const std::string& s) {
    return strdup(s.c_str());
}

dms::dmsitem* OnRequest(char const* path) {
    mediahost::MediaEntry entry;
    mediahost::DlnaServer* dlna = g_dlna.load();
    // Album art lives in the state folder, under paths of its own.
    bool art = path != nullptr && dlna != nullptr && dlna->ResolveArt(path, entry);
    if (path == nullptr || (!art && !g_folder.Resolve(path, entry))) {
        std::fprintf(stderr, "mediahost: not served: %s\n",
                     path != nullptr ? Printable(path).c_str() : "(null)");
        return nullptr;
    }
    auto* item = static_cast<dms::dmsitem*>(std::calloc(1, sizeof(dms::dmsitem)));
    if (item == nullptr) {
        return nullptr;
    }
    // An indexed file is answered with the protocolInfo its DIDL-Lite
    // announces, so both name the same DLNA profile.
    mediahost::MediaObject object;
    if (!art && dlna != nullptr && dlna->Lookup(path, object) && !object.container) {
        entry.protocol_info = mediahost::DlnaProfile::ProtocolInfo(object.mime_type, object.info);
    }
    item->file_path = Dup(entry.file_path);
    item->mime_type = Dup(entry.mime_type);
    item->subtitle_path = Dup(entry.subtitle_path);
    item->protocol_info = Dup(entry.protocol_info);
    std::fprintf(stderr, "mediahost: %s -> %s (%s%s%s)\n", Printable(path).c_str(),
                 Printable(entry.file_path).c_str(), entry.mime_type.c_str(),
                 entry.subtitle_path.empty() ? "" : ", subtitle ",
                 Printable(entry.subtitle_path).c_str());
    return item;
}

void OnUploadCompleted(char const* uri, char const* location) {
    std::printf("upload completed: %s -> %s\n", Printable(uri).c_str(),
                Printable(location).c_str());
}

void OnUploadFailed(char const* uri, char const* location) {
    std::printf("upload failed: %s -> %s\n", Printable(uri).c_str(), Printable(location).c_str());
}

void OnUploadProgress(char const* uri, char const* location, long long received, long long total) {
    std::printf("upload progress: %s -> %s %lld/%lld\n", Printable(uri).c_str(),
                Printable(location).c_str(), received, total);
}

void OnLiveSessionCreated() {
    // Every viewer gets the recording from its start, from a fresh ring:
    // the old ring holds blocks of an earlier pass, and its writer may be
    // waiting for a block the new reader will never free.
    if (g_recorder && !g_recorder->RequestFreshRing()) {
        std::printf("live stream: no recorder answered; the ring stays as it is\n");
    }
    std::printf("live stream session started\n");
}
void OnLiveSessionClosed() {
    std::printf("live stream session ended\n");
}

dms::DmsHttpRequestCallbacks g_request_table = {&OnRequest, &OnUploadCompleted, &OnUploadFailed,
                                                &OnUploadProgress};
dms::DmsRvfSessionCallbacks g_rvf_table = {&OnLiveSessionCreated, &OnLiveSessionClosed};

// The library's lines (--verbose), escaped: they may quote request bytes.
void EscapedLogSink(int priority, const char* tag, const char* line) {
    std::string text = Printable(line);
    while (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\x0a") == 0) {
        text.resize(text.size() - 4);  // the line's own end
    }
    vrx_utils::platform::DefaultLogSink(priority, tag, text.c_str());
}

// Prints each address as it starts and stops being served.
void OnInterfaceChange(const mediahost::InterfaceWatcher::Change& change) {
    std::map<std::string, int>& ports = g_served_ports;
    if (!change.added) {
        auto it = ports.find(change.ip);
        std::printf("stopped serving http://%s:%d/ (%s)\n", change.ip.c_str(),
                    it != ports.end() ? it->second : 0, Printable(change.name).c_str());
        if (it != ports.end()) {
            ports.erase(it);
        }
        return;
    }
    int port = 0;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartLimitMs);
    while ((dms::GetStreamingPort(change.ip.c_str(), &port) != 0 || port == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port == 0) {
        std::printf("vrx_mediahost: no server started on %s (%s)\n", change.ip.c_str(),
                    Printable(change.name).c_str());
        return;
    }
    ports[change.ip] = port;
    std::printf("serving http://%s:%d/ (%s)\n", change.ip.c_str(), port,
                Printable(change.name).c_str());
}

// The first interface that is up, has an IPv4 address and is not loopback:
// on a desktop the one a TV can reach.
std::string FirstOtherInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::string();
    }
    std::string name;
    for (ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) {
            name = a->ifa_name;
        }
    }
    ::freeifaddrs(list);
    return name;
}

std::vector<std::string> WantedInterfaces(const mediahost::HostOptions& options) {
    std::vector<std::string> wanted = options.interfaces;
    if (wanted.empty()) {
        // The interfaces the library itself selects on a phone.
        wanted = host_core::CoreSettings().interfaces;
        std::string other = FirstOtherInterface();
        if (!other.empty() && std::find(wanted.begin(), wanted.end(), other) == wanted.end()) {
            wanted.push_back(other);
        }
    }
    return wanted;
}

// The UPnP HTTP server's port on each address: the framework moves to a
// later port when 49152 is taken, and the printed URL must be the real one.
std::map<std::string, int> DescriptionPorts() {
    std::list<boost::shared_ptr<network_layer::IpInfo>> servers;
    network_layer::GetConfiguredTcpPorts(servers);
    std::map<std::string, int> ports;
    for (const auto& server : servers) {
        ports[server->ip] = server->port;
    }
    return ports;
}

// Returns whether the media server is announced on at least one address.
bool PrintUrls() {
    std::vector<network_layer::NetInfo> interfaces;
    network_layer::GetActiveSelectedNetworkInterfaces(&interfaces);
    std::vector<std::string> files = g_folder.List(kListedFiles);
    std::map<std::string, int> description_ports = DescriptionPorts();
    bool any = false;
    bool announced = false;
    for (const network_layer::NetInfo& nic : interfaces) {
        int port = 0;
        if (dms::GetStreamingPort(nic.ip.c_str(), &port) != 0 || port == 0) {
            continue;
        }
        any = true;
        g_served_ports[nic.ip] = port;
        std::printf("serving http://%s:%d/ (%s)\n", nic.ip.c_str(), port,
                    Printable(nic.name).c_str());
        if (g_dlna.load() != nullptr) {
            auto it = description_ports.find(nic.ip);
            if (it != description_ports.end()) {
                announced = true;
                std::printf("  device description http://%s:%d/%s\n", nic.ip.c_str(), it->second,
                            mediahost::DlnaServer::kDescriptionPath);
            } else {
                std::fprintf(stderr,
                             "vrx_mediahost: cannot serve the device description on %s: the "
                             "UPnP server could not listen there (--verbose tells why)\n",
                             nic.ip.c_str());
            }
        }
        for (const std::string& file : files) {
            std::printf("  http://%s:%d%s\n", nic.ip.c_str(), port,
                        dms::EscapeUrlPath(file).c_str());
        }
    }
    if (!any) {
        std::printf("serving on no interface yet (none is up)\n");
    }
    // No interface up yet is no failure: the servers follow when one comes.
    return g_dlna.load() == nullptr || !any || announced;
}

// SSDP searches arrive on UDP 1900 of every address. The framework binds
// it with SO_REUSEADDR, so this bind fails exactly when another program
// holds the port without sharing it.
bool SsdpPortShared() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;  // nothing to tell; the framework reports its own failures
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kSsdpPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 || errno != EADDRINUSE;
    ::close(fd);
    return ok;
}

// "not found", "is not a folder" or "cannot read": the usual reasons a
// named folder cannot be served, each its own message.
bool CheckMediaFolder(const std::string& path, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "media folder " + Printable(path) + " not found";
        if (errno == ENOENT) {
            error +=
                "; make the demo folder with\n"
                "  bash apps/mediahost/make-demo-media.sh\n"
                "or name one with --media DIR";
        } else {
            error += std::string(": ") + std::strerror(errno);
        }
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = Printable(path) + " is not a folder";
        return false;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        error = "cannot read media folder " + Printable(path) + ": " + std::strerror(errno);
        return false;
    }
    ::closedir(dir);
    return true;
}

bool ReadConfigFile(const std::string& path, std::string& text, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    char buf[4096];
    ssize_t n = 0;
    // One byte past the limit tells a file that is too large.
    while (text.size() <= mediahost::kMaxConfigBytes && (n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    int e = errno;
    ::close(fd);
    if (n < 0) {
        error = std::strerror(e);
        return false;
    }
    return true;
}

int UsageError(const std::string& error) {
    std::fprintf(stderr,
                 "vrx_mediahost: %s\n"
                 "Try 'vrx_mediahost --help' for more information.\n",
                 Printable(error).c_str());
    return kExitUsage;
}

// The config file's options, then the command line's; -1 to run, else the
// exit code.
int ReadOptions(int argc, char** argv, mediahost::HostOptions& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    mediahost::HostRequest request = mediahost::HostRequest::kRun;
    std::string error;
    mediahost::HostOptions first;
    if (!mediahost::ParseHostOptions(args, first, request, error)) {
        return UsageError(error);
    }
    if (request == mediahost::HostRequest::kHelp) {
        std::printf("%s", mediahost::HostUsage());
        return kExitStopped;
    }
    if (request == mediahost::HostRequest::kVersion) {
        std::printf("vrx_mediahost (Tessaryn) %s\n", VRX_VERSION);
        return kExitStopped;
    }
    if (!first.config_file.empty()) {
        const std::string& file = first.config_file;
        std::string text;
        std::vector<mediahost::ConfigArgument> lines;
        if (!ReadConfigFile(file, text, error) || !mediahost::ParseConfigText(text, lines, error)) {
            return UsageError("config file " + file + ": " + error);
        }
        for (const mediahost::ConfigArgument& line : lines) {
            if (!mediahost::ParseHostOptions({line.arg}, options, request, error) ||
                request != mediahost::HostRequest::kRun || !options.config_file.empty()) {
                if (error.empty()) {
                    error = line.arg + " is not a config file option";
                }
                return UsageError(file + ":" + std::to_string(line.line) + ": " + error);
            }
        }
    }
    if (!mediahost::ParseHostOptions(args, options, request, error)) {
        return UsageError(error);
    }
    return -1;
}

// The settings every start shares.
host_core::CoreSettings CoreFor(const mediahost::HostOptions& options, bool upnp,
                                mediahost::InterfaceWatcher& watcher,
                                std::vector<std::string>& wanted) {
    host_core::CoreSettings core;
    core.log_level = kAllLogLevels;
    core.log_tag = kLogTag;
    // With the UPnP framework: discovery, control and eventing on its
    // servers.
    core.upnp = upnp;
    core.upnp_ports = host_core::UpnpPorts{kUpnpPort, kSsdpPort, kUdpPort};
    if (options.all_interfaces) {
        // The host reports the interfaces itself, loopback included, as a
        // phone app reports its own.
        core.report_interfaces = [&watcher] {
            watcher.Scan(mediahost::InterfaceWatcher::Listener());
        };
    } else if (options.loopback) {
        // The kernel scan never lists 127.0.0.x, so the host reports the
        // loopback interface itself and no scan runs to remove it again.
        core.report_interfaces = [] {
            network_layer::NotifyNICAdded(kLoopbackName, kLoopbackIp, kLoopbackMask);
        };
    } else {
        // Named interfaces, followed by the library's own scan.
        wanted = WantedInterfaces(options);
    }
    core.interfaces = wanted;
    core.monitor = !wanted.empty();
    return core;
}

std::string StartFailure(const host_core::CoreStart& start, bool upnp) {
    if (start.network_layer != 0) {
        return upnp ? "the UPnP framework failed to start" : "the network layer failed to start";
    }
    if (start.upnp == 2006) {  // the network layer's "server not started"
        return "cannot serve the device description: TCP port " + std::to_string(kUpnpPort) +
               " and the ports after it are in use";
    }
    if (start.upnp != 0) {
        return "the UPnP servers failed to start (" + std::to_string(start.upnp) + ")";
    }
    if (start.monitor != 0) {
        return "the interface monitor failed to start";
    }
    if (start.streaming_manager != 0) {
        return "streaming manager failed to start";
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // Stop signals are taken by one thread with sigwait; every thread
    // started from here on inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    SizeThreadStacks();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef M_ARENA_MAX
    // glibc gives a thread that finds the arenas locked one of its own (up
    // to eight per core); what indexing freed in those stayed resident in
    // pieces, twice the size of the rest of the host. The threads' caches
    // (tcache) take most small blocks without the arena's lock. An
    // operator's MALLOC_ARENA_MAX stays in force.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        mallopt(M_ARENA_MAX, kMallocArenas);
    }
#endif

    mediahost::HostOptions options;
    int early = ReadOptions(argc, argv, options);
    if (early >= 0) {
        return early;
    }
    std::string error;
    if (!CheckMediaFolder(options.media_folder, error) || !g_folder.Open(options.media_folder)) {
        std::fprintf(stderr, "vrx_mediahost: %s\n",
                     error.empty() ? "media folder cannot be opened" : error.c_str());
        return kExitUsage;
    }
    // Loopback only: the plain media endpoint. A media server there would
    // be of no use: descriptions are refused to local control points.
    const bool upnp = !options.loopback;
    std::printf("media folder %s\n", g_folder.Root().c_str());
    mediahost::StateLock state_lock;
    std::string state_dir =
        options.state_dir.empty() ? mediahost::DefaultStateDir() : options.state_dir;
    if (upnp) {
        if (state_dir.empty()) {
            std::fprintf(stderr,
                         "vrx_mediahost: no state folder: neither XDG_STATE_HOME nor HOME is "
                         "set; name one with --state DIR\n");
            return kExitUsage;
        }
        long holder = 0;
        switch (state_lock.Acquire(state_dir, holder, error)) {
            case mediahost::StateLock::Result::kLocked:
                break;
            case mediahost::StateLock::Result::kHeld:
                std::fprintf(stderr,
                             "vrx_mediahost: state folder %s is in use by process %s; stop it "
                             "or name another folder with --state DIR\n",
                             Printable(state_dir).c_str(),
                             holder > 0 ? std::to_string(holder).c_str() : "(starting)");
                return kExitFailure;
            case mediahost::StateLock::Result::kFailed:
                std::fprintf(stderr, "vrx_mediahost: state folder: %s\n", Printable(error).c_str());
                return kExitFailure;
        }
        std::printf("state folder %s\n", Printable(state_dir).c_str());
        if (!SsdpPortShared()) {
            std::fprintf(stderr,
                         "vrx_mediahost: UDP port %d is held by another program: control "
                         "points that search will not find this server, only those that hear "
                         "its announcements\n",
                         kSsdpPort);
        }
    }

    // The library's log only when asked: lines below the threshold are not
    // even formatted.
    if (options.verbose) {
        vrx_utils::platform::SetLogSink(&EscapedLogSink);
        vrx_utils::platform::SetMinimumPriority(vrx_utils::platform::kLogVerbose);
    } else {
        vrx_utils::platform::SetMinimumPriority(vrx_utils::platform::kLogError + 1);
    }

    mediahost::IndexProgress progress(::isatty(STDOUT_FILENO) == 1);  // outlives dlna's watcher
    mediahost::DlnaServer dlna;
    dlna.Index().SetProgress(
        [&progress](const mediahost::ScanStats& stats) { progress.Report(stats); });
    mediahost::StopSignal stop(stop_signals);
    stop.Start(&dlna.Index());

    mediahost::InterfaceWatcher watcher;
    std::vector<std::string> wanted;
    const host_core::CoreSettings core = CoreFor(options, upnp, watcher, wanted);
    const host_core::CoreStart start = host_core::InitializeCore(core);
    std::string failure = StartFailure(start, upnp);
    if (!failure.empty()) {
        std::fprintf(stderr, "vrx_mediahost: %s\n", failure.c_str());
        host_core::TerminateCore(core);
        stop.Join();
        return kExitFailure;
    }
    if (!options.live_ring.empty()) {
        dms::SetRvfFilePath(options.live_ring.c_str());
        g_recorder.reset(new mediahost::LiveRecorder(options.live_ring));
    }
    int rc = kExitStopped;
    bool running = false;
    if (dms::StartStreamingServer() != 0) {
        std::fprintf(stderr, "vrx_mediahost: media service failed to start\n");
        rc = kExitFailure;
    } else {
        // Starting the media service selects every interface known so far;
        // give back the ones not asked for.
        if (!wanted.empty()) {
            std::vector<network_layer::NetInfo> known;
            network_layer::GetNetworkInterfaces(&known);
            for (const network_layer::NetInfo& nic : known) {
                if (std::find(wanted.begin(), wanted.end(), nic.name) == wanted.end()) {
                    network_layer::ConfigureNetworkInterface(nic.name, false);
                }
            }
        }
        dms::SetRequestReceivedListener(&g_request_table);
        dms::SetRvfSessionListener(&g_rvf_table);
        for (const mediahost::UploadTarget& up : options.uploads) {
            if (dms::SetDownloadUri(up.uri.c_str(), up.location.c_str(), up.size) == 0) {
                std::printf("upload target: POST %s -> %s\n", up.uri.c_str(), up.location.c_str());
            } else {
                std::fprintf(stderr, "vrx_mediahost: cannot announce upload %s\n", up.uri.c_str());
            }
        }
        if (upnp && mediahost::ProbeHelperPool::Shared().Program().empty()) {
            std::fprintf(stderr,
                         "vrx_mediahost: no %s beside the program or in its libexec folder: "
                         "files are listed without duration, tags or art\n",
                         mediahost::ProbeHelperPool::kProgramName);
        }
        mediahost::DlnaServerConfig config;
        config.media_root = g_folder.Root();
        config.state_dir = state_dir;
        config.friendly_name = options.friendly_name;
        config.live = !options.live_ring.empty();
        progress.Begin();
        std::string dlna_error;
        running = true;
        if (!upnp) {
            std::printf("media server not announced: loopback only\n");
        } else if (dlna.Start(config, dlna_error)) {
            progress.Finish();
            g_dlna = &dlna;
            const mediahost::ScanStats& scan = dlna.InitialScan();
            std::printf("media server \"%s\" %s: %d files read, %d unchanged, %d gone (%.1f s)\n",
                        Printable(dlna.FriendlyName()).c_str(), dlna.Udn().c_str(),
                        scan.probed + scan.unreadable, scan.unchanged, scan.removed,
                        progress.Seconds());
        } else if (stop.Arrived()) {
            progress.Finish();
            const mediahost::ScanStats& scan = dlna.InitialScan();
            std::printf("indexing stopped: %d files read, %d unchanged; the next start goes on\n",
                        scan.probed + scan.unreadable, scan.unchanged);
        } else {
            progress.Finish();
            std::fprintf(stderr, "vrx_mediahost: media server not announced: %s\n",
                         Printable(dlna_error).c_str());
            rc = kExitFailure;
            running = false;
        }
        if (running && !stop.Arrived()) {
            if (!PrintUrls()) {
                std::fprintf(stderr, "vrx_mediahost: the media server is announced nowhere\n");
                rc = kExitFailure;
                running = false;
            }
        }
        if (running && !stop.Arrived()) {
            if (!options.live_ring.empty()) {
                std::printf("live recording from %s: /livestream.avi on each address above\n",
                            options.live_ring.c_str());
            }
            if (options.all_interfaces) {
                watcher.Start(&OnInterfaceChange);
            }
            std::printf("press Ctrl-C to stop\n");
        }
    }
    if (running) {
        stop.Wait();
        std::printf("stopping\n");
    }

    g_dlna = nullptr;
    dlna.Stop();
    watcher.Stop();
    dms::StopStreamingServer();
    // With the UPnP framework this sends the byebyes and ends the profiles,
    // the timers and the network layer.
    host_core::TerminateCore(core);
    stop.Join();
    std::printf("stopped\n");
    return rc;
}
