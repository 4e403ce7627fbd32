// Address utilities of the network layer (declared in NetworkLayerApi.h).
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/format.hpp>

#include "network_layer/NetInfo.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::NETWORK_LAYER;

namespace {
// A size in bytes: it holds ten records where ifreq takes 32 bytes and eight where it takes 40.
constexpr int kArpIfconfBufferSize = 320;  // room for 10 interfaces

// The numbers of a dotted address, split at "." and blanks (empty pieces
// dropped). Each piece reads like atoi, but saturates instead of
// overflowing.
std::vector<long> SplitNumbers(const std::string& text) {
    // For example "192.168. 1..20" gives 192, 168, 1, 20, and a piece without leading digits gives
    // 0. The count is not checked here, so callers test for at least four numbers.
    std::vector<long> numbers;
    std::string::size_type i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == '.' || text[i] == ' ')) {
            ++i;
        }
        std::string::size_type end = i;
        while (end < text.size() && text[end] != '.' && text[end] != ' ') {
            ++end;
        }
        if (end > i) {
            std::string piece = text.substr(i, end - i);
            long value = std::strtol(piece.c_str(), nullptr, 10);
            // Matters where long is 64 bits wide: "99999999999" becomes 2147483647.
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
            numbers.push_back(value);
        }
        i = end;
    }
    return numbers;
}

bool AgreeUnderMask(const std::vector<long>& a, const std::vector<long>& b,
                    const std::vector<long>& mask) {
    for (int i = 0; i < 4; ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) {
            return false;
        }
    }
    return true;
}

// Closes the descriptor on leaving the scope, which covers the several early returns of
// GetMacAddress.
class SocketCloser {
  public:
    explicit SocketCloser(int fd) : fd_(fd) {}
    ~SocketCloser() { ::close(fd_); }

  private:
    int fd_;
};
}  // namespace

bool ParseDottedQuad(const std::string& text, boost::asio::ip::address_v4& address) {
    boost::asio::ip::address_v4::bytes_type bytes{};
    std::string::size_type pos = 0;
    for (std::size_t part = 0; part < bytes.size(); ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return false;
            }
            ++pos;
        }
        const std::string::size_type begin = pos;
        unsigned int value = 0;
        while (pos < text.size() && pos - begin < 3 && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned int>(text[pos] - '0');
            ++pos;
        }
        const std::string::size_type digits = pos - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) {
            return false;
        }
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) {
        return false;
    }
    address = boost::asio::ip::address_v4(bytes);
    return true;
}

bool IsLocalMachine(const std::string& ip) {
    if (ip == "127.0.0.1") {
        return true;
    }
    std::vector<NetInfo> interfaces;
    GetNetworkInterfaces(&interfaces);
    for (const NetInfo& info : interfaces) {
        if (info.ip == ip) {
            return true;
        }
    }
    return false;
}

// `netmask` is both input and output. A non-empty mask decides alone; an empty one makes the
// function try the mask of each interface and leave the matching one in `netmask`.
bool IsSameSubnet(const std::string& ip1, const std::string& ip2, std::string& netmask) {
    if (ip1.empty() || ip2.empty()) {
        return false;
    }
    // One loopback address is enough for true, and `netmask` is then left unchanged.
    if (ip1.compare(0, 4, "127.") == 0 || ip2.compare(0, 4, "127.") == 0) {
        return true;
    }
    std::vector<long> a = SplitNumbers(ip1);
    std::vector<long> b = SplitNumbers(ip2);
    if (a.size() < 4 || b.size() < 4) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "IP address is invalid : wrong value!");
        return false;
    }
    if (!netmask.empty()) {
        std::vector<long> mask = SplitNumbers(netmask);
        if (mask.size() < 4) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Subnet mask is invalid : wrong value!");
            return false;
        }
        return AgreeUnderMask(a, b, mask);
    }
    std::vector<NetInfo> interfaces;
    GetNetworkInterfaces(&interfaces);
    for (const NetInfo& info : interfaces) {
        // Written before the test, so after a false result `netmask` may hold the mask of the last
        // interface tried.
        netmask = info.netmask;
        if (netmask.empty()) {
            continue;
        }
        std::vector<long> mask = SplitNumbers(netmask);
        // An interface without a mask is skipped, but one with fewer than four numbers ends the
        // whole search.
        if (mask.size() < 4) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Subnet mask is invalid : wrong value!");
            return false;
        }
        if (AgreeUnderMask(a, b, mask)) {
            return true;
        }
    }
    return false;
}

// Takes the first selected interface that shares a subnet with `remoteIp`. `localIp` is written
// only on success; 2008 means no interface matched.
int GetOutgoingIPaddress(const std::string& remoteIp, std::string& localIp) {
    std::vector<NetInfo> interfaces;
    GetActiveSelectedNetworkInterfaces(&interfaces);
    for (const NetInfo& info : interfaces) {
        // A copy, because IsSameSubnet may overwrite its mask argument. If it is empty, that
        // function tries the masks of the listed interfaces instead.
        std::string mask = info.netmask;
        if (IsSameSubnet(info.ip, remoteIp, mask)) {
            localIp = info.ip;
            return 0;
        }
    }
    return 2008;
}

// Reads the kernel's ARP cache and sends nothing itself, so a host without a completed entry gives
// 2010. `mac` is written only on success.
int GetMacAddress(const std::string& ip, std::string& mac) {
    if (ip.empty()) {
        return 2011;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "socket creation failed");
        return 2004;
    }
    SocketCloser closer(fd);
    struct in_addr address;
    if (::inet_aton(ip.c_str(), &address) == 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "inet_aton is failed");
        return 2004;
    }
    // An array of the records themselves, not of char: ifreq holds
    // pointers and ints that 32-bit ARM must not read misaligned.
    struct ifreq records[kArpIfconfBufferSize / sizeof(struct ifreq)];
    std::memset(records, 0, sizeof(records));
    struct ifconf conf;
    conf.ifc_len = sizeof(records);
    conf.ifc_req = records;
    if (::ioctl(fd, SIOCGIFCONF, &conf) < 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "ioctl failed for SIOCGIFCONF ");
        return 2004;
    }
    // The ioctl has replaced ifc_len with the number of bytes it filled in.
    const int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    struct arpreq request;
    bool found = false;
    // An ARP lookup is made per device, so the address is tried on each interface in turn. The
    // loop stops at the first hit, which leaves `request` holding that answer for the formatting
    // below.
    for (int i = 0; i < count && !found; ++i) {
        const struct ifreq* record = &records[i];
        std::memset(&request, 0, sizeof(request));
        struct sockaddr_in protocol;
        std::memset(&protocol, 0, sizeof(protocol));
        protocol.sin_family = AF_INET;
        protocol.sin_addr = address;
        std::memcpy(&request.arp_pa, &protocol, sizeof(protocol));
        // Both are IFNAMSIZ arrays; the zeroed last byte keeps it terminated.
        std::memcpy(request.arp_dev, record->ifr_name, sizeof(request.arp_dev) - 1);
        // An entry can exist while its address is still being resolved; ATF_COM marks one whose
        // hardware address is valid.
        if (::ioctl(fd, SIOCGARP, &request) == 0 && (request.arp_flags & ATF_COM) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_I, "[GetMacAddressFromArpCache] Mac address found ");
            found = true;
        }
    }
    if (!found) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "ioctl failed for SIOCGARP!");
        return 2010;
    }
    // Read as unsigned and widened to int so that each byte prints as two hex digits: 0x0A gives
    // "0A", where a char would print as a character.
    const unsigned char* hw = reinterpret_cast<const unsigned char*>(request.arp_ha.sa_data);
    mac = (boost::format("%|02X|-%|02X|-%|02X|-%|02X|-%|02X|-%|02X|") % static_cast<int>(hw[0]) %
           static_cast<int>(hw[1]) % static_cast<int>(hw[2]) % static_cast<int>(hw[3]) %
           static_cast<int>(hw[4]) % static_cast<int>(hw[5]))
              .str();
    return 0;
}

}  // namespace network_layer
}  // namespace vrx_upnp
