/*
 * Keeps a table of IPv4 interfaces in step with the kernel and turns differences that concern
 * selected names into events. Data runs from SIOCGIFCONF through ScanAndGetNetworkInterface into
 * ScanAvailableNetworkInterface, which edits the table and calls NotifyNICIfEvent; that calls the
 * server hook on the spot and posts one job per listener to the notification threads. The monitor
 * thread starts such rounds on kernel reports or on a timer, while selection calls and host
 * reports join the same path at NotifyNICIfEvent. The table and the selection have a mutex each;
 * the two are never held together, and neither is held while an event is raised.
 */
#include "network_layer/NetworkInterface.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "network_layer/NetworkLimits.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace network_layer {

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

namespace {

constexpr const char* kLoopbackPrefix = "127.0.0";
// Merged like a real interface when a scan finds nothing usable, so the table can hold
// "localhost"; the first scan with a real interface no longer lists it, and the merge drops it
// again.
const NetInfo kFallbackEntry{"localhost", "127.0.0.1", ""};

// Serialises DestroyInstance calls; not held by GetInstance, so a callback
// still running during the wind-down can look the instance up.
std::mutex g_destroy_mutex;

// Recursive, and held during the call: replacing the hook must wait for a
// running call (the server manager may be destroyed right after), and the
// hook may itself raise an event on the same thread.
std::recursive_mutex g_hook_mutex;
NetworkInterface::ServerEventHook g_hook;  // guarded by g_hook_mutex

// False for a non-IPv4 address or a failed conversion; *out is then left as it was.
bool ToDotted(const struct sockaddr& sa, std::string* out) {
    if (sa.sa_family != AF_INET) {
        return false;
    }
    // Copied rather than cast, so the bytes are not read through a pointer to an unrelated struct
    // type.
    struct sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof(sin));
    // inet_ntop instead of inet_ntoa: same text, no shared static buffer.
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text)) == nullptr) {
        return false;
    }
    *out = text;
    return true;
}

}  // namespace

void NetworkInterface::SetServerEventHook(ServerEventHook hook) {
    std::lock_guard<std::recursive_mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
}

NetworkInterface* NetworkInterface::GetInstance() {
    return utils::Singleton<NetworkInterface>::Get();
}

// The monitor goes first because its rounds post jobs to the notification threads. stop() then
// makes those threads leave run() after the job in hand, and queued jobs are not run. The
// destructor repeats the sequence and finds no monitor and no joinable thread left.
void NetworkInterface::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_destroy_mutex);
    NetworkInterface* instance = utils::Singleton<NetworkInterface>::Peek();
    if (instance == nullptr) {
        return;
    }
    // The instance stays published until the threads are joined: a callback
    // still running may look it up and must not find it gone.
    instance->StopMonitor(false);
    instance->event_work_.reset();
    instance->event_service_.stop();
    instance->event_threads_.join_all();
    utils::Singleton<NetworkInterface>::Destroy();
}

// The work guard keeps run() from returning while no job is queued; without it both threads would
// end at once. The thread group owns the threads passed to it and deletes them.
NetworkInterface::NetworkInterface() : event_work_(boost::asio::make_work_guard(event_service_)) {
    for (int i = 0; i < kNotificationThreads; ++i) {
        event_threads_.add_thread(new boost::thread(
            utils::StackAttributes(utils::kCallbackThreadStack), [this] { event_service_.run(); }));
    }
}

// Repeats the wind-down for instances that were created directly and never went through
// DestroyInstance. The records are dropped only after the join, when no job can be using them.
NetworkInterface::~NetworkInterface() {
    // A monitor thread left running would scan a destroyed object.
    StopMonitor(false);
    event_work_.reset();
    event_service_.stop();
    event_threads_.join_all();
    std::lock_guard<std::mutex> lock(listener_mutex_);
    event_listeners_.clear();
}

// The first round runs on the calling thread with monitor_mutex_ and scan_mutex_ held, so a hook
// called from it must not start or stop monitoring or call Scan(). If the kernel read fails, the
// table stays as it is and monitoring starts all the same.
void NetworkInterface::StartScanNetworkInterface() {
    std::lock_guard<std::mutex> guard(monitor_mutex_);
    if (monitor_thread_) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Already monitoring network");
        return;
    }
    if (!changes_.Open()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "no interface change reports (%s): scanning every %d ms",
                std::strerror(errno), static_cast<int>(kScanInterval.count()));
    }
    {
        std::lock_guard<std::mutex> scan(scan_mutex_);
        std::vector<NetInfo> scanned;
        if (ScanAndGetNetworkInterface(&scanned)) {
            ScanAvailableNetworkInterface(scanned);
        }
    }
    {
        // Set before the thread exists: NetworkMonitor tests the flag first and would return at
        // once if it still read false.
        std::lock_guard<std::mutex> wake(wake_mutex_);
        is_monitoring_ = true;
    }
    // If the thread cannot be created, the flag and the report source are rolled back.
    // monitor_thread_ is still empty then, so a later start can try again.
    try {
        monitor_thread_.reset(new boost::thread(utils::StackAttributes(utils::kLibraryThreadStack),
                                                [this] { NetworkMonitor(); }));
    } catch (...) {
        {
            std::lock_guard<std::mutex> wake(wake_mutex_);
            is_monitoring_ = false;
        }
        changes_.Close();
        throw;
    }
}

void NetworkInterface::StopScanNetworkInterface() {
    StopMonitor(true);
}

// Must not run on the monitor thread, and so not from a hook call raised there, because the join
// waits for that very thread to end.
void NetworkInterface::StopMonitor(bool logWhenStopped) {
    std::lock_guard<std::mutex> guard(monitor_mutex_);
    if (!monitor_thread_) {
        if (logWhenStopped) {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Already stopped monitoring network");
        }
        return;
    }
    {
        // The flag changes under wake_mutex_ so that the monitor cannot test it, find it true and
        // begin its pause just after notify_all() has gone by; it would then sleep for a whole
        // kScanInterval.
        std::lock_guard<std::mutex> wake(wake_mutex_);
        is_monitoring_ = false;
    }
    // The monitor may be in either of its two waits: the condition variable ends the timed pause,
    // Wake() ends the wait for kernel reports. Close() comes after the join because the thread
    // uses changes_ until it ends.
    wake_cv_.notify_all();
    changes_.Wake();
    monitor_thread_->join();
    monitor_thread_.reset();
    changes_.Close();
}

// Has two modes. As long as change reports work, the first loop sleeps in Wait() and scans once
// per kChanged. If they could not be opened, or fail later, control falls through to the second
// loop, which scans every kScanInterval until the stop; it does not go back to reports.
void NetworkInterface::NetworkMonitor() {
    // Each change report is followed by one round; a stop ends the wait.
    while (is_monitoring_ && changes_.IsOpen()) {
        const InterfaceEvents::Result result = changes_.Wait();
        // Tested before the result is looked at, so a wake-up caused by a stop is neither logged
        // as a failure nor followed by a round.
        if (!is_monitoring_) {
            return;
        }
        if (result == InterfaceEvents::Result::kFailed) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E,
                    "interface change reports failed (%s): scanning every %d ms",
                    std::strerror(errno), static_cast<int>(kScanInterval.count()));
            break;
        }
        if (result == InterfaceEvents::Result::kChanged) {
            Scan();
        }
    }
    std::unique_lock<std::mutex> wake(wake_mutex_);
    while (is_monitoring_) {
        // A stop wakes the pause early; a round already running completes.
        wake_cv_.wait_for(wake, kScanInterval, [this] { return !is_monitoring_; });
        if (!is_monitoring_) {
            break;
        }
        // Released during the round so that StopMonitor can clear the flag meanwhile. The loop
        // condition then sees the change without another pause.
        wake.unlock();
        Scan();
        wake.lock();
    }
}

// scan_mutex_ is not recursive and stays held through the hook calls made by the merge, so a hook
// must not call Scan(). When the kernel read fails, the round ends before the merge; merging an
// empty list would report every selected interface as removed.
void NetworkInterface::Scan() {
    std::lock_guard<std::mutex> scan(scan_mutex_);
    std::vector<NetInfo> scanned;
    if (!ScanAndGetNetworkInterface(&scanned)) {
        return;
    }
    // Names are selected before the merge, so that the merge already treats them as selected when
    // it decides which removals and address changes to report.
    if (configure_all_interfaces_) {
        for (const NetInfo& entry : scanned) {
            if (__add_in_selcted_Interfaces(entry.name) == 0) {
                // Finds the name selected already: logs, raises nothing.
                SelectNetworkInterface(entry.name);
            }
        }
    }
    ScanAvailableNetworkInterface(scanned);
}

bool NetworkInterface::ScanAndGetNetworkInterface(std::vector<NetInfo>* out) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return false;
    }
    // Aligned for struct ifreq because the kernel's answer is read in place as an array of those
    // records.
    alignas(struct ifreq) char buffer[kIfconfBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    struct ifconf conf;
    std::memset(&conf, 0, sizeof(conf));
    conf.ifc_len = sizeof(buffer);
    conf.ifc_buf = buffer;
    if (ioctl(sock, SIOCGIFCONF, &conf) < 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "SIOCGIFCONF Failed ");
        close(sock);
        return false;
    }
    // ifc_len goes in as the buffer size and comes back as the number of bytes filled. With
    // 40-byte records, a returned length of 80 gives a count of 2.
    const size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
    // The caller's vector may already hold entries, so the fallback depends on whether this call
    // appended anything, not on the vector being empty.
    const size_t before = out->size();
    for (size_t i = 0; i < count; ++i) {
        NetInfo info;
        if (__GetNetInfo(sock, buffer + i * sizeof(struct ifreq), &info)) {
            out->push_back(info);
        }
    }
    close(sock);
    if (out->size() == before) {
        out->push_back(kFallbackEntry);
    }
    return true;
}

// The address comes from the record itself, while flags and netmask are asked for by interface
// name. *out is written only after every check has passed, so a false result leaves it untouched.
bool NetworkInterface::__GetNetInfo(int sock, const void* record, NetInfo* out) {
    const struct ifreq* rec = static_cast<const struct ifreq*>(record);
    struct ifreq req;
    std::memset(&req, 0, sizeof(req));
    // One byte less than the field is copied; the last byte keeps the zero from memset, so the
    // name is terminated at any length.
    std::memcpy(req.ifr_name, rec->ifr_name, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFFLAGS, &req) < 0) {
        return false;
    }
    // Flags and netmask share one union inside ifreq, so the flags have to be tested before the
    // SIOCGIFNETMASK call below overwrites them. The name lies outside the union and survives both
    // calls.
    if ((req.ifr_flags & IFF_UP) == 0 || (req.ifr_flags & IFF_RUNNING) == 0) {
        return false;
    }
    std::string ip;
    if (!ToDotted(rec->ifr_addr, &ip) || ip.empty() || ip.rfind(kLoopbackPrefix, 0) == 0) {
        return false;
    }
    if (ioctl(sock, SIOCGIFNETMASK, &req) < 0) {
        return false;
    }
    std::string mask;
    if (!ToDotted(req.ifr_netmask, &mask)) {
        return false;
    }
    out->name = req.ifr_name;
    out->ip = ip;
    out->netmask = mask;
    return true;
}

// Removals are handled first, then additions and address changes. With wlan0 selected and in the
// table and a scan that lists only a new, selected eth0, NIC_REMOVED for wlan0 goes out before
// NIC_ADDED for eth0.
void NetworkInterface::ScanAvailableNetworkInterface(std::vector<NetInfo>& scanned) {
    __CheckRemovedInterface(scanned);
    std::vector<std::string> seen;
    for (const NetInfo& entry : scanned) {
        if (entry.name.empty() || entry.ip.empty()) {
            continue;
        }
        // The kernel lists one record per address, the primary first. Taking
        // a later address of the same name as a change would flip the table
        // between the addresses every round, raising events each time.
        if (std::find(seen.begin(), seen.end(), entry.name) != seen.end()) {
            continue;
        }
        seen.push_back(entry.name);
        // The check has already appended an unknown name to the table (1), so receivers of
        // NIC_ADDED can look it up. An unselected name enters silently. For a new address (2) the
        // table still holds the old one, and the next call replaces it.
        switch (__CheckAvailableNetworkInterfaces(entry)) {
            case 1:
                if (configure_all_interfaces_) {
                    // Also needed here because the first round of StartScanNetworkInterface does
                    // not pass through the selection loop in Scan().
                    __add_in_selcted_Interfaces(entry.name);
                    NotifyNICIfEvent(NIC_ADDED, entry.name);
                } else if (IsSelected(entry.name)) {
                    NotifyNICIfEvent(NIC_ADDED, entry.name);
                }
                break;
            case 2:
                __HandleDifferentIPAddress(entry.name, entry.ip, entry.netmask);
                break;
            default:
                break;
        }
    }
    scanned.clear();
}

// Entries are erased under the lock, but events are raised only after it is released, since a hook
// may query the table and would block on the non-recursive mutex. By then the entry is gone. The
// name stays selected, so its return raises NIC_ADDED.
void NetworkInterface::__CheckRemovedInterface(const std::vector<NetInfo>& scanned) {
    const std::vector<std::string> selected = GetSelectedNetworkInterfaces();
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(available_mutex_);
        auto it = available_net_interfaces_.begin();
        while (it != available_net_interfaces_.end()) {
            const std::string name = it->name;
            bool still_there =
                name.empty() || std::any_of(scanned.begin(), scanned.end(),
                                            [&](const NetInfo& s) { return s.name == name; });
            if (still_there) {
                ++it;
                continue;
            }
            it = available_net_interfaces_.erase(it);
            if (std::find(selected.begin(), selected.end(), name) != selected.end()) {
                removed.push_back(name);
            }
        }
    }
    for (const std::string& name : removed) {
        NotifyNICIfEvent(NIC_REMOVED, name);
    }
}

int NetworkInterface::__CheckAvailableNetworkInterfaces(const NetInfo& entry) {
    std::lock_guard<std::mutex> lock(available_mutex_);
    for (const NetInfo& known : available_net_interfaces_) {
        if (known.name == entry.name) {
            return known.ip == entry.ip ? 0 : 2;
        }
    }
    available_net_interfaces_.push_back(entry);
    return 1;
}

// For a selected name the order is NIC_REMOVED, table update, pause, NIC_IPCHANGED. The hook,
// being synchronous, gets the first event with the old address still stored and the second with
// the new one. An unselected name only has its entry updated.
void NetworkInterface::__HandleDifferentIPAddress(const std::string& name, const std::string& newIp,
                                                  const std::string& newNetmask) {
    // The mask moves with the address: a stale one would misjudge subnets.
    auto store = [&] {
        std::lock_guard<std::mutex> lock(available_mutex_);
        // If the entry was erased by another thread in the meantime, nothing matches and nothing
        // is stored.
        for (NetInfo& known : available_net_interfaces_) {
            if (known.name == name) {
                known.ip = newIp;
                known.netmask = newNetmask;
                break;
            }
        }
    };
    if (!IsSelected(name)) {
        store();
        return;
    }
    NotifyNICIfEvent(NIC_REMOVED, name);
    store();
    // Gives the receivers of NIC_REMOVED time to release the old address
    // before they bind the new one; runs with scan_mutex_ held, so the next
    // round waits.
    std::this_thread::sleep_for(kIpChangeDelay);
    NotifyNICIfEvent(NIC_IPCHANGED, name);
}

// Search and append share one lock hold, so two threads cannot both add the same name. An empty
// name is logged and not stored, and returns 0 as well; SelectNetworkInterface rules it out
// beforehand, so there 0 means newly added.
int NetworkInterface::__add_in_selcted_Interfaces(const std::string& name) {
    if (name.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid param!!!");
        return 0;
    }
    std::lock_guard<std::mutex> lock(selected_mutex_);
    if (std::find(selected_net_interfaces_.begin(), selected_net_interfaces_.end(), name) !=
        selected_net_interfaces_.end()) {
        return 1;
    }
    selected_net_interfaces_.push_back(name);
    return 0;
}

bool NetworkInterface::IsSelected(const std::string& name) {
    std::lock_guard<std::mutex> lock(selected_mutex_);
    return std::find(selected_net_interfaces_.begin(), selected_net_interfaces_.end(), name) !=
           selected_net_interfaces_.end();
}

bool NetworkInterface::IsAvailable(const std::string& name) {
    std::lock_guard<std::mutex> lock(available_mutex_);
    return std::any_of(available_net_interfaces_.begin(), available_net_interfaces_.end(),
                       [&](const NetInfo& n) { return n.name == name; });
}

// Does not ask the kernel: the result is as recent as the last merge or host report.
void NetworkInterface::ScanNetworkInterface(std::vector<NetInfo>* out) {
    std::lock_guard<std::mutex> lock(available_mutex_);
    *out = available_net_interfaces_;
}

// The selection is copied before the table is locked, which keeps the two mutexes from being
// nested. A name selected after the copy is missing from this result.
void NetworkInterface::GetActiveSelectedNetworkInterfaces(std::vector<NetInfo>* out) {
    const std::vector<std::string> selected = GetSelectedNetworkInterfaces();
    std::lock_guard<std::mutex> lock(available_mutex_);
    for (const NetInfo& info : available_net_interfaces_) {
        if (std::find(selected.begin(), selected.end(), info.name) != selected.end()) {
            out->push_back(info);
        }
    }
}

std::vector<std::string> NetworkInterface::GetSelectedNetworkInterfaces() {
    std::lock_guard<std::mutex> lock(selected_mutex_);
    return selected_net_interfaces_;
}

// When 1 is returned, `out` keeps its previous content.
int NetworkInterface::GetNetworkInformationMA(const std::string& name, NetInfo& out) {
    std::lock_guard<std::mutex> lock(available_mutex_);
    if (name.empty()) {
        return 1;
    }
    for (const NetInfo& info : available_net_interfaces_) {
        if (info.name == name) {
            out = info;
            return 0;
        }
    }
    return 1;
}

// Returns the first entry in table order if several share the address; `out` is not written on
// failure.
int NetworkInterface::GetNetworkInformationByIp(const std::string& ip, NetInfo& out) {
    std::lock_guard<std::mutex> lock(available_mutex_);
    if (available_net_interfaces_.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "available_net_interfaces_ empty!");
        return 1;
    }
    if (ip.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "local ip address empty!");
        return 1;
    }
    for (const NetInfo& info : available_net_interfaces_) {
        if (info.ip == ip) {
            out = info;
            return 0;
        }
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "No info for local ip %s!", ip.c_str());
    return 1;
}

// The name is stored before the table is consulted, so selecting wlan0 ahead of its appearance
// works: the merge that later finds it raises the NIC_ADDED that was not raised here. This holds
// for both early returns below, the true one for an empty table and the false one for a missing
// name.
bool NetworkInterface::SelectNetworkInterface(const std::string& name) {
    if (name.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid param!!!");
        return false;
    }
    if (__add_in_selcted_Interfaces(name) == 1) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "NetworkInterface is already selected");
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(available_mutex_);
        if (available_net_interfaces_.empty()) {
            return true;
        }
    }
    if (!IsAvailable(name)) {
        return false;
    }
    NotifyNICIfEvent(NIC_ADDED, name);
    return true;
}

// The name leaves the selection before the event, so a receiver that asks for the active selected
// interfaces no longer finds it. The table entry stays, and selecting the name again raises
// NIC_ADDED without a new scan.
bool NetworkInterface::UnselectNetworkInterface(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(selected_mutex_);
        auto it = std::find(selected_net_interfaces_.begin(), selected_net_interfaces_.end(), name);
        if (it == selected_net_interfaces_.end()) {
            return false;
        }
        selected_net_interfaces_.erase(it);
    }
    if (IsAvailable(name)) {
        NotifyNICIfEvent(NIC_REMOVED, name);
    }
    return true;
}

// Raises nothing by itself; the next round reads the flag. Switching it off keeps the names
// selected so far.
void NetworkInterface::SetConfigureAllNetworkInterfaces(const bool& on) {
    configure_all_interfaces_ = on;
}

// A new listener gets later events only. Interfaces already in the table are not replayed, so it
// has to query them itself.
int NetworkInterface::AddNetIfListener(NetworkEventListener* listener) {
    if (listener == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(listener_mutex_);
    const int id = next_listener_id_++;
    event_listeners_.push_back(std::make_shared<NetChangeListener>(id, listener));
    return id;
}

// Erasing the record makes jobs still queued for this id find nothing. A job that has already
// looked the record up is covered by ResetEventListener, and the shared pointer keeps the record
// alive until both sides are done with it.
void NetworkInterface::DeleteNetIfListener(const int& id) {
    std::shared_ptr<NetChangeListener> record;
    {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        auto it = std::find_if(
            event_listeners_.begin(), event_listeners_.end(),
            [&](const std::shared_ptr<NetChangeListener>& l) { return l->GetID() == id; });
        if (it == event_listeners_.end()) {
            return;
        }
        record = *it;
        event_listeners_.erase(it);
    }
    // Outside the listener lock: this waits for a running callback, which
    // may itself need that lock.
    record->ResetEventListener();
}

// A known name keeps its stored address and mask; the arguments are not applied to it. While
// monitoring runs, a reported name that the kernel does not list is erased again by the next round
// that reads the interfaces.
int NetworkInterface::NotifyNICAdded(const std::string& name, const std::string& ip,
                                     const std::string& netmask) {
    if (name.empty() || ip.empty() || netmask.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid Params!!!");
        return 1;
    }
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(available_mutex_);
        known = std::any_of(available_net_interfaces_.begin(), available_net_interfaces_.end(),
                            [&](const NetInfo& n) { return n.name == name; });
        if (!known) {
            available_net_interfaces_.push_back(NetInfo{name, ip, netmask});
        }
    }
    // Selected before the event goes out, so that receivers already find the name among the active
    // selected interfaces.
    __add_in_selcted_Interfaces(name);
    if (known) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Interface [%s] is already added!!", name.c_str());
        return 0;
    }
    NotifyNICIfEvent(NIC_ADDED, name);
    return 0;
}

// As the selection stays, an interface that the kernel still lists comes back with NIC_ADDED in
// the next round. Reporting an unknown name is only logged.
int NetworkInterface::NotifyNICRemoved(const std::string& name) {
    if (name.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid Params!!!");
        return 1;
    }
    bool erased = false;
    {
        std::lock_guard<std::mutex> lock(available_mutex_);
        auto it = std::find_if(available_net_interfaces_.begin(), available_net_interfaces_.end(),
                               [&](const NetInfo& n) { return n.name == name; });
        if (it != available_net_interfaces_.end()) {
            available_net_interfaces_.erase(it);
            erased = true;
        }
    }
    if (!erased) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Interface [%s] is already removed!!", name.c_str());
    } else if (IsSelected(name)) {
        NotifyNICIfEvent(NIC_REMOVED, name);
    }
    return 0;
}

// Callers must not hold the table, selection or listener mutex, since the hook may call back into
// this object. `name` is taken by value, so it does not depend on the caller's string.
void NetworkInterface::NotifyNICIfEvent(const NicEvent& event, std::string name) {
    {
        std::lock_guard<std::recursive_mutex> lock(g_hook_mutex);
        if (g_hook) {
            g_hook(name, event);
        }
    }
    std::lock_guard<std::mutex> lock(listener_mutex_);
    // Jobs carry the registration id rather than the record, so a listener deleted before its job
    // runs is simply not found.
    for (const std::shared_ptr<NetChangeListener>& listener : event_listeners_) {
        const int id = listener->GetID();
        boost::asio::post(event_service_, [this, id, name, event] {
            // The captured name is const inside the lambda, while listeners take a non-const
            // reference. Each job has its own copy, so what one listener does to the name does not
            // reach another.
            std::string copy = name;
            NotifyNICEventByID(id, copy, event);
        });
    }
    if (event_listeners_.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "event listener vector is empty!!");
    } else {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "%u event listeners are notified!!!",
                static_cast<unsigned>(event_listeners_.size()));
    }
}

// The lock covers the lookup only. The callback runs without it, so a listener may add or delete
// registrations from inside its own callback.
void NetworkInterface::NotifyNICEventByID(int id, std::string& name, NicEvent event) {
    std::shared_ptr<NetChangeListener> record;
    {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        for (const std::shared_ptr<NetChangeListener>& listener : event_listeners_) {
            if (listener->GetID() == id) {
                record = listener;
                break;
            }
        }
    }
    if (!record) {
        return;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "Notifying NIC Change %d for %s listener_id %d",
            static_cast<int>(event), name.c_str(), id);
    // If the registration was withdrawn since the lookup, the record's listener pointer is null
    // and this call does nothing.
    record->InvokeListenerCallback(name, event);
}

}  // namespace network_layer
}  // namespace vrx_upnp
