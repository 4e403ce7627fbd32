/*
 * Keeps the network layer's view of IPv4 interfaces in step with the system's. Scan compares the
 * current interfaces with known_ and reports the differences. Start scans once on the caller's
 * thread and then hands known_ and the netlink socket to a thread in Run, which sleeps in poll and
 * scans again when ReadReports sees a kernel change or the period passes. Stop wakes that thread
 * through an eventfd and joins it before the descriptors are closed.
 */
#include "apps/mediahost/InterfaceWatcher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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
        // known_ is left as it was, so a failed listing is not mistaken for the removal of every
        // interface.
        return;
    }
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        const unsigned up = IFF_UP | IFF_RUNNING;
        // The first IPv4 address of an interface is the one that counts. Entries of other families
        // yield an empty string from Dotted and are not stored, so they do not hide an IPv4 entry
        // further on.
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
    // Called after the network layer has heard of all the changes and known_ is up to date.
    if (listener) {
        for (const Change& change : changes) {
            listener(change);
        }
    }
}

void InterfaceWatcher::Start(Listener listener) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        std::fprintf(stderr, "vrx_mediahost: interfaces are not followed: %s\n",
                     std::strerror(errno));
        return;
    }
    // Opened before the scan, so that no change after it goes unseen.
    reports_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (reports_ >= 0 &&
        ::bind(reports_, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(reports_);
        reports_ = -1;
    }
    Scan(listener);
    // Assigning to a thread that still runs would end the program, so a second Start needs a Stop
    // before it.
    thread_ = std::thread([this, listener] { Run(listener); });
}

bool InterfaceWatcher::ReadReports(bool& changed) {
    char buffer[8192];
    for (std::size_t i = 0; i < kMaxReportsPerScan; ++i) {
        sockaddr_nl from{};
        socklen_t length = sizeof from;
        if (::recvfrom(reports_, buffer, sizeof buffer, MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &length) >= 0) {
            changed = changed || from.nl_pid == 0;  // only the kernel's count
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno == ENOBUFS) {
            // The kernel's queue overflowed, so what changed is unknown and a full scan has to
            // find out.
            changed = true;  // reports were dropped
        } else if (errno != EINTR) {
            return false;
        }
    }
    // The limit was reached with reports perhaps still queued; poll returns at once for those
    // after the scan.
    changed = true;
    return true;
}

void InterfaceWatcher::Run(const Listener& listener) {
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {reports_, POLLIN, 0}};
        const bool reported = reports_ >= 0;
        int ready = ::poll(fds, reported ? 2 : 1, reported ? -1 : kScanIntervalMs);
        // After an interrupted poll both revents are still 0, so the loop just polls again without
        // a scan.
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        bool changed = ready == 0;  // the period passed
        if (reported && fds[1].revents != 0 && !ReadReports(changed)) {
            ::close(reports_);
            reports_ = -1;
            // A change may have been lost with the socket, so one scan follows now, and then one
            // each period.
            changed = true;
        }
        if (changed) {
            Scan(listener);
        }
    }
}

void InterfaceWatcher::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        ssize_t n = ::write(stop_fd_, &one, sizeof one);
        (void)n;
        thread_.join();
    }
    for (int* fd : {&reports_, &stop_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace mediahost
