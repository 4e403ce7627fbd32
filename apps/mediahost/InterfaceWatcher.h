#ifndef VRX_APPS_MEDIAHOST_INTERFACEWATCHER_H
#define VRX_APPS_MEDIAHOST_INTERFACEWATCHER_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace mediahost {

// Plays the phone app's part for `--listen all`: reports every IPv4
// interface that is up, loopback included, to the network layer
// (NotifyNICAdded / NotifyNICRemoved; an address change is a removal and
// an addition), and tells the caller of each change. The library's own
// interface scan leaves 127.0.0.1 out as soon as another interface is up,
// which is right on a phone but would drop the README's curl lines here.
class InterfaceWatcher {
  public:
    static constexpr int kScanIntervalMs = 1000;

    struct Change {
        bool added = false;  // false: removed
        std::string name;
        std::string ip;
    };
    using Listener = std::function<void(const Change&)>;

    ~InterfaceWatcher();  // Stop

    // Reports the interfaces that are up now; `listener` (may be empty)
    // hears each change.
    void Scan(const Listener& listener);
    // Scans every kScanIntervalMs on a thread of its own until Stop.
    void Start(Listener listener);
    void Stop();

  private:
    struct Address {
        std::string ip;
        std::string mask;
    };

    std::map<std::string, Address> known_;  // scanning thread only (or before Start)
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace mediahost

#endif
