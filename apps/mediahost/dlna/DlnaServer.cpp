/*
 * Runs a media folder as a UPnP device. Start writes the device folder, indexes the media and
 * registers the control and event handlers before it registers and starts the device. From then on
 * framework callbacks feed OnAction and OnSubscribed, which build a body from the index and send
 * it back, while the watcher thread feeds OnChanges, which updates the index and sends a moderated
 * event. The callbacks capture this, so the object must outlive them; Stop takes them down and the
 * destructor calls it.
 */
#include "apps/mediahost/dlna/DlnaServer.h"

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "apps/mediahost/dlna/ConnectionManager.h"
#include "apps/mediahost/dlna/DlnaProfile.h"
#include "apps/mediahost/dlna/XmlText.h"
#include "cd_control/CDControlApi.h"
#include "cd_discovery/CDDiscoveryApi.h"
#include "dms_streaming/DmsStreamingApi.h"

namespace mediahost {

namespace cc = vrx_upnp::cd_control;
namespace cdd = vrx_upnp::cd_discovery;

namespace {

constexpr const char* kCdsTag = "ContentDirectory";
constexpr const char* kCmsTag = "ConnectionManager";
constexpr int kDefaultStreamingPort = 12345;

// Variables keep the order given. Only values are escaped, so each name must already be a valid
// element name; an empty value still yields its element.
std::string PropertySet(const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string x = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto& v : vars) {
        x += "<e:property><" + v.first + ">" + XmlText::Escape(v.second) + "</" + v.first +
             "></e:property>";
    }
    return x + "</e:propertyset>";
}

// The probe threads leave freed memory in arenas of their own; hand it back
// once a batch of files has been read.
void ReleaseFreedMemory() {
#if defined(__GLIBC__)
    // The argument 0 asks glibc to keep no spare room at the top of the heap; with another C
    // library the function does nothing.
    malloc_trim(0);
#endif
}

// The steady clock is not moved by changes of the wall time, so the event interval stays true; the
// value has meaning only as a difference.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The media endpoint on the address the request came in on.
std::string BaseUrl(const std::string& local_ip) {
    int port = 0;
    // An error code and a port of zero or less both lead to the default, so the URL carries a
    // positive port in either case.
    if (mediasharedevice::dms_streaming::GetStreamingPort(local_ip.c_str(), &port) != 0 ||
        port <= 0) {
        port = kDefaultStreamingPort;
    }
    return "http://" + local_ip + ":" + std::to_string(port);
}

}  // namespace

DlnaServer::~DlnaServer() {
    Stop();
}

bool DlnaServer::Start(const DlnaServerConfig& config, std::string& error) {
    std::string name =
        config.friendly_name.empty() ? DeviceFolder::DefaultFriendlyName() : config.friendly_name;
    device_path_ = config.state_dir + "/device";
    if (!device_.Write(device_path_, name, error)) {
        return false;
    }
    if (!index_.Open(config.state_dir + "/index.db", config.media_root, error,
                     config.state_dir + "/art")) {
        return false;
    }
    // Watch before the scan: nothing that changes during it is missed.
    if (!watcher_.Start(
            config.media_root, [this](const std::vector<std::string>& p) { OnChanges(p); },
            error)) {
        return false;
    }
    scan_ = index_.Scan();
    ReleaseFreedMemory();
    // scan_ keeps its counts on this failure, and main still reads them through InitialScan to
    // report how far indexing got.
    if (scan_.interrupted) {
        error = "stopped while indexing";
        watcher_.Stop();
        return false;
    }
    // Created before any handler is registered, because OnAction uses cds_ without a null check.
    cds_.reset(new ContentDirectory(index_, config.live));

    if (cc::InitializeCDControl() != 0) {
        error = "control and eventing could not start";
        watcher_.Stop();
        return false;
    }
    control_ = true;
    // Set before the registrations, so that the Stop call after a failed one gets past its
    // started_ check and runs Unregister. OnChanges also sends nothing until this is true.
    started_ = true;
    // handler(true) makes the ContentDirectory callback and handler(false) the ConnectionManager
    // one. The flag is captured by value, as the callback is used after this factory has returned.
    auto handler = [this](bool cds) {
        return [this, cds](const std::string& action, const std::string&,
                           const std::vector<boost::shared_ptr<cc::StrArgument>>& arguments,
                           boost::shared_ptr<cc::stCpDeviceDetails>, const std::string& local_ip,
                           const int& action_id) {
            ActionArguments args;
            for (const auto& a : arguments) {
                // The framework hands an empty element over as one space.
                args[a->name] = a->value == " " ? std::string() : XmlText::Unescape(a->value);
            }
            OnAction(cds, action, args, local_ip, action_id);
        };
    };
    auto subscribed = [this](bool cds) {
        return [this, cds](const std::string& ip, const int& port, const std::string& sid,
                           const std::string& path,
                           const std::string&) { OnSubscribed(cds, ip, port, sid, path); };
    };
    cdd::RegisteredDeviceInfo registered;
    // These four calls report success as 1, while InitializeCDControl and RegisterDevice report it
    // as 0. The chain ends at the first failure.
    if (cc::AddActionRequestHandler(Udn(), DeviceUrls::kCdsControl, ContentDirectory::kServiceType,
                                    handler(true)) != 1 ||
        cc::AddActionRequestHandler(Udn(), DeviceUrls::kCmsControl, ConnectionManager::kServiceType,
                                    handler(false)) != 1 ||
        cc::RegisterServiceForSubscribe(Udn(), DeviceUrls::kCdsEvent, kCdsTag, subscribed(true)) !=
            1 ||
        cc::RegisterServiceForSubscribe(Udn(), DeviceUrls::kCmsEvent, kCmsTag, subscribed(false)) !=
            1) {
        error = "cannot register the control and event URLs";
        Stop();
        return false;
    }
    // Comes after the handlers, so the control and event URLs are already answered when the device
    // becomes known.
    int rc = cdd::RegisterDevice(device_path_, kDescriptionPath, registered);
    if (rc != 0) {
        error = "device registration failed (" + std::to_string(rc) + ")";
        Stop();
        return false;
    }
    // Stays 0 when registration fails, which makes Unregister skip the device calls.
    handler_id_ = registered.handlerId;
    // A failure here is only the first byebye (no interface up yet); the
    // alive announcements follow on their timer all the same.
    (void)cdd::StartDevice(registered.udn);
    return true;
}

// May be called more than once, as by main and then the destructor: the exchange lets only the
// first call after a start reach Unregister.
void DlnaServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        // Changed under the mutex so that OnChanges cannot test the flag, find it false and then
        // miss the notification.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // The watcher stops before Unregister, since OnChanges sends its events through the control
    // layer that Unregister terminates.
    watcher_.Stop();
    if (started_.exchange(false)) {
        Unregister();
    }
}

void DlnaServer::Unregister() {
    if (handler_id_ > 0) {
        cdd::StopDevice(Udn());
        cdd::UnRegisterDevice(handler_id_);
        handler_id_ = 0;
    }
    cc::RemoveActionRequestHandler(DeviceUrls::kCdsControl);
    cc::RemoveActionRequestHandler(DeviceUrls::kCmsControl);
    cc::UnRegisterServiceFromSubscribe(DeviceUrls::kCdsEvent);
    cc::UnRegisterServiceFromSubscribe(DeviceUrls::kCmsEvent);
    // Control ends last, after the handlers and subscriptions held by it are removed.
    if (control_) {
        cc::TerminateCDControl();
        control_ = false;
    }
}

bool DlnaServer::Lookup(const std::string& request_path, MediaObject& out) const {
    return index_.GetByPath(request_path, out);
}

bool DlnaServer::ResolveArt(const std::string& request_path, MediaEntry& entry) const {
    std::string file;
    if (!index_.ResolveArt(request_path, file)) {
        return false;
    }
    // Cleared only on success: the result carries no subtitle from earlier use, and on false the
    // caller's entry is untouched.
    entry = MediaEntry();
    entry.file_path = file;
    entry.mime_type = "image/jpeg";
    entry.protocol_info = DlnaProfile::ThumbnailProtocolInfo();
    return true;
}

void DlnaServer::OnAction(bool content_directory, const std::string& action,
                          const ActionArguments& args, const std::string& local_ip, int action_id) {
    // Content URLs are built on the address the request came in on, so the control point is given
    // one it has already reached. ConnectionManager replies need no base URL.
    ActionReply reply = content_directory ? cds_->Handle(action, args, BaseUrl(local_ip))
                                          : ConnectionManager::Handle(action, args);
    const char* type =
        content_directory ? ContentDirectory::kServiceType : ConnectionManager::kServiceType;
    // The action id ties this response to its request; error replies take the same path with their
    // own HTTP status.
    cc::SendActionResponse(reply.HttpStatus(), "", reply.Body(type, action), action_id);
}

std::string DlnaServer::ContentDirectoryEvent(const std::string& container_updates) const {
    return PropertySet({{"SystemUpdateID", std::to_string(index_.SystemUpdateId())},
                        {"ContainerUpdateIDs", container_updates}});
}

void DlnaServer::OnSubscribed(bool content_directory, const std::string& ip, int port,
                              const std::string& sid, const std::string& callback_path) {
    // A new subscriber gets current values with an empty container list, as no change has happened
    // since it subscribed.
    std::string body =
        content_directory
            ? ContentDirectoryEvent("")
            : PropertySet({{"SourceProtocolInfo", ConnectionManager::SourceProtocolInfo()},
                           {"SinkProtocolInfo", ""},
                           {"CurrentConnectionIDs", "0"}});
    cc::SendInitialEvent(ip, port, sid, body, callback_path,
                         content_directory ? DeviceUrls::kCdsEvent : DeviceUrls::kCmsEvent);
}

void DlnaServer::OnChanges(const std::vector<std::string>& paths) {
    // A list holding only "/" asks for a full scan; any other list is refreshed path by path.
    if (paths.size() == 1 && paths[0] == "/") {
        index_.Scan();
    } else {
        for (const std::string& p : paths) {
            index_.Refresh(p);
        }
    }
    ReleaseFreedMemory();
    std::string updates = index_.TakeContainerUpdates();
    // Updates taken while started_ is false are not sent.
    if (updates.empty() || !started_) {
        return;
    }
    // Moderation: wait out the rest of the interval, unless stopping.
    int64_t wait = last_event_ms_ + kMinEventIntervalMs - NowMs();
    // With the last event at 10000 ms and now at 10500, the wait is 10000 + 2000 - 10500 = 1500
    // ms; zero or less sends at once.
    if (wait > 0) {
        std::unique_lock<std::mutex> lock(stop_mutex_);
        // Returns the predicate's value: true means stopping and drops the event, false means the
        // time ran out and the event is due.
        if (stop_cv_.wait_for(lock, std::chrono::milliseconds(wait),
                              [this] { return stopping_; })) {
            return;
        }
    }
    // Changes made during the wait go into this event too.
    std::string later = index_.TakeContainerUpdates();
    // The comma is added only when there is something to join, so the list never ends in an empty
    // item.
    if (!later.empty()) {
        updates += "," + later;
    }
    last_event_ms_ = NowMs();
    cc::SendMulticastEvent(Udn(), ContentDirectoryEvent(updates), DeviceUrls::kCdsEvent);
}

}  // namespace mediahost
