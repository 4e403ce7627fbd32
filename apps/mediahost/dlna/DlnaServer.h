#ifndef VRX_APPS_MEDIAHOST_DLNASERVER_H
#define VRX_APPS_MEDIAHOST_DLNASERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/mediahost/catalog/FolderWatcher.h"
#include "apps/mediahost/catalog/MediaFolder.h"
#include "apps/mediahost/catalog/MediaIndex.h"
#include "apps/mediahost/catalog/MediaObject.h"
#include "apps/mediahost/dlna/ContentDirectory.h"
#include "apps/mediahost/dlna/DeviceFolder.h"

namespace mediahost {

struct DlnaServerConfig {
    std::string media_root;     // canonical
    std::string state_dir;      // index file, album art and device folder live here
    std::string friendly_name;  // empty: DeviceFolder::DefaultFriendlyName()
    bool live = false;          // a live recording is served (--live): list its item
};

// The media folder as a UPnP MediaServer:1 device on the library's
// framework: writes the device folder, indexes the folder, registers the
// device with discovery, answers ContentDirectory and ConnectionManager
// actions, events SystemUpdateID and ContainerUpdateIDs, and follows the
// folder's changes. The framework core (with control and eventing) and the
// media service must be running before Start and after Stop.
class DlnaServer {
  public:
    // Path under which the description is served and announced.
    static constexpr const char* kDescriptionPath = "MediaServer/DeviceDescription.xml";
    // Events of SystemUpdateID are moderated (ContentDirectory:1, 2.5.20:
    // at most one every two seconds).
    static constexpr int kMinEventIntervalMs = 2000;

    DlnaServer() = default;
    ~DlnaServer();
    DlnaServer(const DlnaServer&) = delete;
    DlnaServer& operator=(const DlnaServer&) = delete;

    // False with `error` set when a step fails; what was set up is undone.
    bool Start(const DlnaServerConfig& config, std::string& error);
    // Byebye, handlers and subscriptions removed, watcher ended.
    void Stop();

    // The indexed object of a request path, for the media endpoint's answer.
    bool Lookup(const std::string& request_path, MediaObject& out) const;
    // The media endpoint's answer for an album art path (AlbumArt::kRequestPrefix):
    // the thumbnail in the state folder, JPEG_TN. False for any other path.
    bool ResolveArt(const std::string& request_path, MediaEntry& entry) const;

    const std::string& Udn() const { return device_.Udn(); }
    const std::string& FriendlyName() const { return device_.FriendlyName(); }
    const ScanStats& InitialScan() const { return scan_; }
    MediaIndex& Index() { return index_; }

  private:
    void OnAction(bool content_directory, const std::string& action, const ActionArguments& args,
                  const std::string& local_ip, int action_id);
    void OnSubscribed(bool content_directory, const std::string& ip, int port,
                      const std::string& sid, const std::string& callback_path);
    void OnChanges(const std::vector<std::string>& paths);
    std::string ContentDirectoryEvent(const std::string& container_updates) const;
    void Unregister();

    MediaIndex index_;
    std::unique_ptr<ContentDirectory> cds_;
    DeviceFolder device_;
    FolderWatcher watcher_;
    ScanStats scan_;
    std::string device_path_;
    int handler_id_ = 0;
    bool control_ = false;
    std::atomic<bool> started_{false};  // read on the watcher thread

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;  // guarded by stop_mutex_
    // Touched on the watcher thread only.
    int64_t last_event_ms_ = 0;
};

}  // namespace mediahost

#endif
