/*
 * Puts free functions in front of the singleton interface monitor, so that callers need no pointer
 * to it. Each wrapper fetches the monitor, which creates it if needed, and forwards the call,
 * turning the outcome into an int code where it returns one. The table, the selection and the
 * listeners live in the monitor behind its own locks, so nothing here locks. The multicast probe
 * stands apart: it works on a short-lived socket of its own and leaves the monitor alone.
 */
#include "network_layer/NetworkInterfaceApi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "network_layer/NetworkInterface.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::NETWORK_LAYER;

namespace {

constexpr int kNullListenerRegistered = 2007;
constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr unsigned short kMulticastProbePort = 20202;

}  // namespace

// GetInstance() creates the monitor on demand (or throws), so the
// missing-instance branches below only keep the documented results.

int InitializeNetworkMonitor() {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 1;
    }
    monitor->StartScanNetworkInterface();
    return 0;
}

// Ends the scanning only. The singleton keeps its notification threads, table and listeners, so
// monitoring can be started again later.
int TerminateNetworkMonitor() {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 1;
    }
    monitor->StopScanNetworkInterface();
    return 0;
}

int RegisterNetworkEventListener(NetworkEventListener* listener, int& id) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 1;
    }
    id = monitor->AddNetIfListener(listener);
    // Ids start at 0, so only a negative one means failure: the first registration gives id 0 and
    // result 0, a null listener id -1 and result 2007.
    return id < 0 ? kNullListenerRegistered : 0;
}

void UnRegisterEventListener(const int& id) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor != nullptr) {
        monitor->DeleteNetIfListener(id);
    }
}

void GetNetworkInterfaces(std::vector<NetInfo>* out) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor != nullptr && out != nullptr) {
        monitor->ScanNetworkInterface(out);
    }
}

void GetActiveSelectedNetworkInterfaces(std::vector<NetInfo>* out) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor != nullptr && out != nullptr) {
        monitor->GetActiveSelectedNetworkInterfaces(out);
    }
}

int GetNetworkInterface(const std::string& name, NetInfo& info) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Network Instance NULL!");
        return 1;
    }
    return monitor->GetNetworkInformationMA(name, info);
}

int GetNetworkInterfaceByIP(const std::string& ip, NetInfo& info) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Network Instance NULL!");
        return 1;
    }
    return monitor->GetNetworkInformationByIp(ip, info);
}

// The codes run opposite to the functions above: 1 is the normal result, 0 a null monitor. The
// monitor's bool is dropped, so selecting a name that a non-empty table lacks also gives 1, and
// the name stays selected.
int ConfigureNetworkInterface(const std::string& name, const bool& select) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 0;
    }
    if (select) {
        monitor->SelectNetworkInterface(name);
    } else {
        monitor->UnselectNetworkInterface(name);
    }
    return 1;
}

int ConfigureOnAllNetworkInterfaces(const bool& on) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor != nullptr) {
        monitor->SetConfigureAllNetworkInterfaces(on);
    }
    return 1;
}

int NotifyNICAdded(const std::string& name, const std::string& ip, const std::string& netmask) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 1;
    }
    return monitor->NotifyNICAdded(name, ip, netmask);
}

int NotifyNICRemoved(const std::string& name) {
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        return 1;
    }
    return monitor->NotifyNICRemoved(name);
}

// Goes through the steps of a real receiver, leaving the loop at the first one that sets ec. A
// malformed ip therefore gives false instead of an exception.
bool checkMulticastResourceAvailability(const std::string& ip) {
    namespace asio = boost::asio;
    asio::io_context service;
    asio::ip::udp::socket socket(service);
    boost::system::error_code ec;
    const asio::ip::address group = asio::ip::make_address(kSsdpGroup);
    asio::ip::address local;
    do {
        socket.open(group.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
        if (ec) {
            break;
        }
        // Must come before bind, where it takes effect: it lets the probe share the port with a
        // socket that set the same option.
        socket.set_option(asio::socket_base::reuse_address(true), ec);
        if (ec) {
            break;
        }
        local = asio::ip::make_address(ip, ec);
        if (ec) {
            break;
        }
        socket.bind(asio::ip::udp::endpoint(local, kMulticastProbePort), ec);
        if (ec) {
            break;
        }
        socket.set_option(asio::ip::multicast::join_group(group), ec);
    } while (false);
    // Close reports into a separate variable, because ec still has to carry the probe's outcome to
    // the test below.
    boost::system::error_code ignored;
    socket.close(ignored);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                "checkMulticastResourceAvailability:failed error message %s", ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace network_layer
}  // namespace vrx_upnp
