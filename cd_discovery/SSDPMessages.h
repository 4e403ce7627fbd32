#ifndef VRX_CD_DISCOVERY_SSDPMESSAGES_H
#define VRX_CD_DISCOVERY_SSDPMESSAGES_H

#include <string>
#include <vector>

#include "cd_discovery/DeviceInfo.h"

// SSDP constants and message forming (UPnP Device Architecture 1.1,
// 1.2 and 1.3). Pure functions of their arguments.
namespace vrx_upnp {
namespace cd_discovery {

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr char kSsdpSecondGroup[] = "239.255.255.177";
constexpr int kSsdpPort = 1900;
// Devices of this type are announced to the second group as well.
constexpr char kFileTransferServerType[] = "urn:schemas-corvita-com:device:FileTransferServer";
// Interface address byebye datagrams leave with.
constexpr char kByeByeInterfaceAddress[] = "0.0.0.0";
constexpr int kSearchResponseMaxAge = 1810;
constexpr int kAliveRoundPauseMs = 205;
constexpr char kSsdpServer[] = "KLP, UPnP/1.0, Corvita UPnP SDK/1.0";
constexpr char kRootDeviceTarget[] = "upnp:rootdevice";
constexpr char kAllTarget[] = "ssdp:all";
// Search answers are spread over at most this many seconds whatever MX says
// (UPnP Device Architecture 1.1, 1.3.3: a larger MX is treated as 5).
constexpr int kMaxSearchDelaySeconds = 5;

// "uuid:X" for NT/ST equal to the UDN, else "uuid:X::NT".
std::string FormUSN(const std::string& udn, const std::string& target);

std::string FormAliveMessage(const std::string& group, int maxAgeSeconds, const std::string& date,
                             const std::string& serverIp, int serverPort,
                             const std::string& descriptionUrl, const std::string& nt,
                             const std::string& udn);
std::string FormByeByeMessage(const std::string& group, const std::string& date,
                              const std::string& nt, const std::string& udn);
std::string FormSearchResponse(const std::string& date, const std::string& serverIp, int serverPort,
                               const std::string& descriptionUrl, const std::string& st,
                               const std::string& udn);

// The groups a device of `deviceType` is announced to.
std::vector<std::string> AnnouncementGroups(const std::string& deviceType);

// The NT values of one announcement round: root device, UDN, device type,
// each service type.
std::vector<std::string> AnnouncementTargets(const DeviceInfo& device);

// The ST values to answer a search for `st` with (exact, case-sensitive):
// every target for "ssdp:all", one for the root device, the UDN or the
// device type, else one per service type equal to `st`.
std::vector<std::string> SearchTargets(const DeviceInfo& device, const std::string& st);

// Seconds to spread the answers of a search over: MX as a whole decimal
// number capped at kMaxSearchDelaySeconds; 0 (answer at once) for a value
// that is not a non-negative number.
int SearchDelaySeconds(const std::string& mx);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
