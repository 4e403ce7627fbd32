#ifndef VRX_CD_DISCOVERY_SSDPMESSAGES_H
#define VRX_CD_DISCOVERY_SSDPMESSAGES_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cd_discovery/DeviceInfo.h"
#include "utils/Export.h"

// SSDP constants and message forming (UPnP Device Architecture 1.1,
// 1.2 and 1.3). Pure functions of their arguments.
namespace vrx_upnp {
namespace cd_discovery {

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr char kSsdpSecondGroup[] = "239.255.255.177";
constexpr int kSsdpPort = 1900;
// Devices of the file-transfer-server type are announced to the second
// group as well. The type is a setting (SetFileTransferServerType); this is
// its value until one is set. Its form: "urn:", a vendor domain,
// kFileTransferServerSuffix.
constexpr char kDefaultFileTransferServerType[] =
    "urn:schemas-corvita-com:device:FileTransferServer";
constexpr char kFileTransferServerSuffix[] = ":device:FileTransferServer";
// Interface address byebye datagrams leave with.
constexpr char kByeByeInterfaceAddress[] = "0.0.0.0";
constexpr int kSearchResponseMaxAge = 1810;
constexpr char kSsdpServer[] = "KLP, UPnP/1.0, Corvita UPnP SDK/1.0";
constexpr char kRootDeviceTarget[] = "upnp:rootdevice";
constexpr char kAllTarget[] = "ssdp:all";
// Search answers are spread over at most this, whatever MX says: control
// points close their search window well before MX (some after 2 s of an
// MX of 3), and one device answering is no crowd to spread out.
constexpr std::chrono::milliseconds kMaxSearchAnswerSpread{100};

// "uuid:X" for NT/ST equal to the UDN, else "uuid:X::NT".
VRX_API std::string FormUSN(const std::string& udn, const std::string& target);

VRX_API std::string FormAliveMessage(const std::string& group, int maxAgeSeconds,
                                     const std::string& date, const std::string& serverIp,
                                     int serverPort, const std::string& descriptionUrl,
                                     const std::string& nt, const std::string& udn);
VRX_API std::string FormByeByeMessage(const std::string& group, const std::string& date,
                                      const std::string& nt, const std::string& udn);
VRX_API std::string FormSearchResponse(const std::string& date, const std::string& serverIp,
                                       int serverPort, const std::string& descriptionUrl,
                                       const std::string& st, const std::string& udn);

// The groups a device of `deviceType` is announced to: the SSDP group, and
// the second group when `deviceType` begins with `fileTransferServerType`.
VRX_API std::vector<std::string> AnnouncementGroups(const std::string& deviceType,
                                                    const std::string& fileTransferServerType);

// Whether `urn` has the form of a file-transfer-server device type: "urn:",
// a non-empty domain without blanks or control characters, then
// kFileTransferServerSuffix.
VRX_API bool IsFileTransferServerType(const std::string& urn);

// The NT values of one announcement round: root device, UDN, device type,
// each service type.
VRX_API std::vector<std::string> AnnouncementTargets(const DeviceInfo& device);

// The ST values to answer a search for `st` with (exact, case-sensitive):
// every target for "ssdp:all", one for the root device, the UDN or the
// device type, else one per service type equal to `st`.
VRX_API std::vector<std::string> SearchTargets(const DeviceInfo& device, const std::string& st);

// The delay before answering a search: 0 for an MX of 0 or one that is not
// a whole non-negative decimal number; else `draw` spread over the smaller
// of MX seconds and kMaxSearchAnswerSpread (`draw` modulo that many
// milliseconds plus one), so never more than kMaxSearchAnswerSpread.
VRX_API std::chrono::milliseconds SearchAnswerDelay(const std::string& mx, std::uint32_t draw);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
