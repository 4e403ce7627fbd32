#ifndef VRX_APPS_MEDIAHOST_INTERFACEWATCHER_H
#define VRX_APPS_MEDIAHOST_INTERFACEWATCHER_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace mediahost {

// Plays the phone app's part for `--listen all`: reports every IPv4
// interface that is up, loopback included, to the network layer
// (NotifyNICAdded / NotifyNICRemoved; an address change is a removal and
// an addition), and tells the caller of each change. The library's own
// interface scan leaves 127.0.0.1 out as soon as another interface is up,
// which is right on a phone but would drop the README's curl lines here.
//
// It rescans when the kernel reports a change of a link or an IPv4 address
// (rtnetlink) and sleeps in between; only where those reports cannot be
// had does it rescan every kScanIntervalMs. The reports are not read, only
// counted: any of them is followed by one rescan.
class InterfaceWatcher {
  public:
    static constexpr int kScanIntervalMs = 1000;
    // Reports read in a row before the rescan, so that a flood of them
    // cannot hold the watcher in the read loop.
    static constexpr std::size_t kMaxReportsPerScan = 64;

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
    // Scans once more (a change since the last Scan is told), then on
    // every change, on a thread of its own until Stop. The reports are
    // those of the calling thread's network namespace.
    void Start(Listener listener);
    void Stop();

  private:
    void Run(const Listener& listener);
    // Reads the queued reports; false when the socket fails.
    bool ReadReports(bool& changed);

    struct Address {
        std::string ip;
        std::string mask;
    };

    std::map<std::string, Address> known_;  // scanning thread only (or before Start)
    int reports_ = -1;  // rtnetlink socket, -1: scan on a period; scanning thread once it runs
    int stop_fd_ = -1;  // eventfd written by Stop
    std::thread thread_;
};

}  // namespace mediahost

#endif
