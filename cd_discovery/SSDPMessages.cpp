/*
 * Builds the text of the SSDP datagrams and decides which groups, NT values and ST values a device
 * is announced or answered with. Each message is put together line by line with AddLine and closed
 * by an empty line, and its USN comes from FormUSN. AnnouncementTargets is the common list behind
 * both announcement rounds and "ssdp:all" searches. Nothing here sends or keeps state, so callers
 * supply the date, addresses and target.
 */
#include "cd_discovery/SSDPMessages.h"

#include "cd_discovery/DiscoveryNumber.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace {
constexpr char kCrLf[] = "\r\n";

void AddLine(std::string& out, const std::string& line) {
    out += line;
    out += kCrLf;
}
}  // namespace

std::string FormUSN(const std::string& udn, const std::string& target) {
    // The UDN announced as its own target stands alone; otherwise it would appear twice, as
    // "uuid:X::uuid:X".
    if (target == udn) {
        return udn;
    }
    return udn + "::" + target;
}

std::string FormAliveMessage(const std::string& group, int maxAgeSeconds, const std::string& date,
                             const std::string& serverIp, int serverPort,
                             const std::string& descriptionUrl, const std::string& nt,
                             const std::string& udn) {
    std::string out;
    // Only a size hint to save reallocations; a longer message still fits. `nt` counts twice
    // because it appears in both NT and USN.
    out.reserve(320 + descriptionUrl.size() + 2 * nt.size() + udn.size());
    AddLine(out, "NOTIFY * HTTP/1.1");
    AddLine(out, "HOST: " + group + ":" + std::to_string(kSsdpPort));
    AddLine(out, "CACHE-CONTROL: max-age=" + std::to_string(maxAgeSeconds));
    AddLine(out, "DATE: " + date);
    // The slash is added here, so descriptionUrl is expected without a leading one: "a.xml" gives
    // "/a.xml", while "/a.xml" would give "//a.xml".
    AddLine(out, "LOCATION: http://" + serverIp + ":" + std::to_string(serverPort) + "/" +
                     descriptionUrl);
    AddLine(out, "NT: " + nt);
    AddLine(out, "NTS: ssdp:alive");
    AddLine(out, std::string("SERVER: ") + kSsdpServer);
    AddLine(out, "USN: " + FormUSN(udn, nt));
    // The empty line ends the header block; without it a receiver cannot tell that the message is
    // complete.
    out += kCrLf;
    return out;
}

std::string FormByeByeMessage(const std::string& group, const std::string& date,
                              const std::string& nt, const std::string& udn) {
    std::string out;
    out.reserve(160 + 2 * nt.size() + udn.size());
    AddLine(out, "NOTIFY * HTTP/1.1");
    AddLine(out, "HOST: " + group + ":" + std::to_string(kSsdpPort));
    AddLine(out, "DATE: " + date);
    AddLine(out, "NT: " + nt);
    AddLine(out, "NTS: ssdp:byebye");
    AddLine(out, "USN: " + FormUSN(udn, nt));
    out += kCrLf;
    return out;
}

std::string FormSearchResponse(const std::string& date, const std::string& serverIp, int serverPort,
                               const std::string& descriptionUrl, const std::string& st,
                               const std::string& udn) {
    std::string out;
    out.reserve(300 + descriptionUrl.size() + 2 * st.size() + udn.size());
    AddLine(out, "HTTP/1.1 200 OK");
    // Search answers use this fixed lifetime, whereas alive messages carry the one passed by the
    // caller.
    AddLine(out, "CACHE-CONTROL: max-age=" + std::to_string(kSearchResponseMaxAge));
    AddLine(out, "DATE: " + date);
    AddLine(out, "EXT: ");
    AddLine(out, "LOCATION: http://" + serverIp + ":" + std::to_string(serverPort) + "/" +
                     descriptionUrl);
    AddLine(out, std::string("SERVER: ") + kSsdpServer);
    AddLine(out, "ST: " + st);
    AddLine(out, "USN: " + FormUSN(udn, st));
    AddLine(out, "Content-Length: 0");
    out += kCrLf;
    return out;
}

std::vector<std::string> AnnouncementGroups(const std::string& deviceType) {
    std::vector<std::string> groups{kSsdpGroup};
    // A prefix match, with sizeof less 1 to leave out the terminating null, so the type followed
    // by a version such as ":1" matches too. A shorter or empty deviceType simply compares
    // unequal.
    if (deviceType.compare(0, sizeof(kFileTransferServerType) - 1, kFileTransferServerType) == 0) {
        groups.push_back(kSsdpSecondGroup);
    }
    return groups;
}

std::vector<std::string> AnnouncementTargets(const DeviceInfo& device) {
    // The order is fixed: the failure texts of the announcement rounds are picked by index in this
    // list.
    std::vector<std::string> targets{kRootDeviceTarget, device.udn, device.deviceType};
    targets.insert(targets.end(), device.serviceTypes.begin(), device.serviceTypes.end());
    return targets;
}

std::vector<std::string> SearchTargets(const DeviceInfo& device, const std::string& st) {
    if (st == kAllTarget) {
        return AnnouncementTargets(device);
    }
    if (st == kRootDeviceTarget || st == device.udn || st == device.deviceType) {
        return {st};
    }
    std::vector<std::string> targets;
    for (const std::string& type : device.serviceTypes) {
        if (type == st) {
            targets.push_back(type);
        }
    }
    // Empty when nothing matched, which the caller takes as no answer for this device.
    return targets;
}

int SearchDelaySeconds(const std::string& mx) {
    int seconds = 0;
    if (!ParseDecimalInt(mx, seconds) || seconds < 0) {
        return 0;
    }
    // "3" gives 3 and "120" is capped to 5, so a sender cannot hold a search back for long.
    return seconds > kMaxSearchDelaySeconds ? kMaxSearchDelaySeconds : seconds;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
