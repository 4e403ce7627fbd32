#include "apps/mediahost/InterfaceWatcher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"

namespace mediahost {

namespace network_layer = vrx_upnp::network_layer;

namespace {

std::string Dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {0};
    if (address == nullptr || address->sa_family != AF_INET) {
        return std::string();
    }
    // Copied out: the list only promises sockaddr's own alignment.
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr ? text : "";
}

}  // namespace

InterfaceWatcher::~InterfaceWatcher() {
    Stop();
}

void InterfaceWatcher::Scan(const Listener& listener) {
    std::map<std::string, Address> now;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return;
    }
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        const unsigned up = IFF_UP | IFF_RUNNING;
        if (a->ifa_name == nullptr || (a->ifa_flags & up) != up || now.count(a->ifa_name) != 0) {
            continue;
        }
        Address address{Dotted(a->ifa_addr), Dotted(a->ifa_netmask)};
        if (!address.ip.empty() && !address.mask.empty()) {
            now[a->ifa_name] = address;
        }
    }
    ::freeifaddrs(list);

    std::vector<Change> changes;
    for (auto it = known_.begin(); it != known_.end();) {
        auto found = now.find(it->first);
        if (found != now.end() && found->second.ip == it->second.ip) {
            ++it;
            continue;
        }
        network_layer::NotifyNICRemoved(it->first);
        changes.push_back({false, it->first, it->second.ip});
        it = known_.erase(it);
    }
    for (const auto& entry : now) {
        if (known_.count(entry.first) != 0) {
            continue;
        }
        network_layer::NotifyNICAdded(entry.first, entry.second.ip, entry.second.mask);
        known_[entry.first] = entry.second;
        changes.push_back({true, entry.first, entry.second.ip});
    }
    if (listener) {
        for (const Change& change : changes) {
            listener(change);
        }
    }
}

void InterfaceWatcher::Start(Listener listener) {
    thread_ = std::thread([this, listener] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(kScanIntervalMs));
            if (stop_) {
                break;
            }
            lock.unlock();
            Scan(listener);
            lock.lock();
        }
    });
}

void InterfaceWatcher::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace mediahost
