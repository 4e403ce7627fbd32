#ifndef VRX_NETWORK_LAYER_NETWORKINTERFACE_H
#define VRX_NETWORK_LAYER_NETWORKINTERFACE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include "network_layer/InterfaceEvents.h"
#include "network_layer/NetChangeListener.h"
#include "network_layer/NetInfo.h"
#include "network_layer/NetworkEventListener.h"
#include "network_layer/NicEvent.h"
#include "utils/Export.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace network_layer {

// The interface monitor: the table of usable IPv4 interfaces (up, running,
// address not 127.0.0.x, readable mask), the names the application selected,
// and the listeners told when a selected interface comes, goes or changes
// its address.
//
// Every event goes first, synchronously and in order, to the server event
// hook (see SetServerEventHook), then as one job per listener to two
// notification threads. While monitoring, the monitor thread rescans when
// the kernel reports a change of a link or an IPv4 address
// (InterfaceEvents) and sleeps in between; where those reports cannot be
// had it rescans every kScanInterval. All members are safe to call from any thread, except that a
// listener callback or the hook must not destroy the instance.
//
// Sockets and ioctls work in the network namespace of the calling thread;
// the notification threads and the monitor thread take the namespace of the
// thread that created the instance and of the one that started monitoring.
class VRX_API NetworkInterface : public utils::VRXUncopyable {
  public:
    // First receiver of every event, called on the thread that raises it
    // (monitor thread or the caller of a selection or host-reported change)
    // before any listener is told. The network layer points it at
    // ServerManager::OnNetworkChanged so that listening sockets follow the
    // interfaces; an empty hook (the default) skips this step.
    using ServerEventHook =
        std::function<void(const std::string& interfaceName, const NicEvent& event)>;

    // Process-wide; survives DestroyInstance(). Calls of the hook are
    // serialised, so a hook must not wait for another thread that may raise
    // an event. Replacing or clearing the hook waits until a running call of
    // the old hook has returned, so do not do it while holding a lock the
    // hook takes.
    static void SetServerEventHook(ServerEventHook hook);

    // The singleton; created on first use, which starts the two notification
    // threads (thread creation failures propagate as exceptions).
    static NetworkInterface* GetInstance();
    // Deletes the singleton; a no-op when there is none. Stops the monitor
    // if it is still running, joins the notification threads and drops jobs
    // not yet run.
    static void DestroyInstance();

    // Usable directly in tests; the library uses the singleton.
    NetworkInterface();
    ~NetworkInterface() override;

    // Reads and merges the kernel's interfaces (initial events are raised
    // before it returns), then starts the monitor thread.
    // Logs "Already monitoring network" when already monitoring.
    void StartScanNetworkInterface();
    // Stops and joins the monitor thread (at once, or after a running
    // round). Logs "Already stopped monitoring network" when stopped.
    void StopScanNetworkInterface();
    bool IsMonitoring() const { return is_monitoring_; }

    // One monitor round: read the kernel's interfaces, apply the
    // configure-all rule, merge. Serialised with other rounds.
    void Scan();
    // Appends the kernel's usable interfaces to *out, or the fallback entry
    // { "localhost", "127.0.0.1", "" } when there is none. False when the
    // socket or SIOCGIFCONF fails (nothing appended).
    bool ScanAndGetNetworkInterface(std::vector<NetInfo>* out);
    // Merges a scan into the table, raising events; empties `scanned`.
    void ScanAvailableNetworkInterface(std::vector<NetInfo>& scanned);

    // Replaces *out with a copy of the whole table, selected or not.
    void ScanNetworkInterface(std::vector<NetInfo>* out);
    // Appends the table entries whose names are selected, in table order.
    void GetActiveSelectedNetworkInterfaces(std::vector<NetInfo>* out);
    std::vector<std::string> GetSelectedNetworkInterfaces();
    // 0 and `out` filled when the table has that name; else 1.
    int GetNetworkInformationMA(const std::string& name, NetInfo& out);
    // 0 and `out` filled when the table has that address; else 1.
    int GetNetworkInformationByIp(const std::string& ip, NetInfo& out);

    // Selects a name (kept even before such an interface exists) and raises
    // NIC_ADDED when the table has it. False for an empty name, and when the
    // table is non-empty but lacks the name (the name stays selected). True
    // without an event for an already selected name or an empty table.
    bool SelectNetworkInterface(const std::string& name);
    // Removes the name; raises NIC_REMOVED when the table has it. False when
    // the name was not selected.
    bool UnselectNetworkInterface(const std::string& name);
    // When on, every usable interface is selected as scans find it.
    void SetConfigureAllNetworkInterfaces(const bool& on);

    // Returns the registration id (0, 1, ... never reused), or -1 for null.
    int AddNetIfListener(NetworkEventListener* listener);
    // Once it returns, that listener is not called again, not even for jobs
    // already posted, and no callback of it is running (unless the caller
    // is that callback). Unknown ids are ignored.
    void DeleteNetIfListener(const int& id);

    // Host-reported interface: 1 for an empty argument; 0 otherwise. A new
    // name enters the table and raises NIC_ADDED; a known one only gets
    // selected. Either way the name ends up selected.
    int NotifyNICAdded(const std::string& name, const std::string& ip, const std::string& netmask);
    // Host-reported loss: 1 for an empty name; 0 otherwise. Erases the table
    // entry and raises NIC_REMOVED when the name is selected; the selection
    // stays.
    int NotifyNICRemoved(const std::string& name);

    // Raises one event: the hook, synchronously, then one job per listener.
    void NotifyNICIfEvent(const NicEvent& event, std::string name);
    // Delivers one event to one listener (runs on a notification thread).
    void NotifyNICEventByID(int id, std::string& name, NicEvent event);

  private:
    static constexpr int kNotificationThreads = 2;
    static constexpr int kIfconfBufferSize = 1024;

    // `record` is one struct ifreq of the SIOCGIFCONF answer.
    bool __GetNetInfo(int sock, const void* record, NetInfo* out);
    void __CheckRemovedInterface(const std::vector<NetInfo>& scanned);
    // 1 unknown name (then appended to the table), 0 same address, 2 another
    // address; one lock hold, so concurrent adds cannot duplicate a name.
    int __CheckAvailableNetworkInterfaces(const NetInfo& entry);
    void __HandleDifferentIPAddress(const std::string& name, const std::string& newIp,
                                    const std::string& newNetmask);
    // 0 added, 1 already there or invalid.
    int __add_in_selcted_Interfaces(const std::string& name);
    bool IsSelected(const std::string& name);
    bool IsAvailable(const std::string& name);
    void StopMonitor(bool logWhenStopped);
    void NetworkMonitor();

    std::mutex scan_mutex_;  // serialises whole rounds
    std::atomic<int> next_listener_id_{0};
    std::mutex monitor_mutex_;                       // serialises start and stop
    std::unique_ptr<boost::thread> monitor_thread_;  // guarded by monitor_mutex_
    std::mutex wake_mutex_;                          // lets a stop cut the monitor's pause short
    std::condition_variable wake_cv_;
    // Opened by StartScanNetworkInterface, before its first scan, so that no
    // change after that scan goes unseen; closed after the thread is joined.
    InterfaceEvents changes_;                 // monitor_mutex_; Wait on the monitor thread
    std::atomic<bool> is_monitoring_{false};  // written under wake_mutex_

    std::mutex listener_mutex_;
    std::vector<std::shared_ptr<NetChangeListener>> event_listeners_;  // guarded by listener_mutex_
    std::mutex available_mutex_;
    std::mutex selected_mutex_;
    std::vector<NetInfo> available_net_interfaces_;     // guarded by available_mutex_
    std::vector<std::string> selected_net_interfaces_;  // guarded by selected_mutex_
    std::atomic<bool> configure_all_interfaces_{false};

    boost::asio::io_context event_service_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> event_work_;
    boost::thread_group event_threads_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
