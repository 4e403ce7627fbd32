#ifndef VRX_CD_DISCOVERY_DESCRIPTIONSERVING_H
#define VRX_CD_DISCOVERY_DESCRIPTIONSERVING_H

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DiscoveryLimits.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

// Answers to GET of a started device's description, service descriptions
// (SCPD) and icons (UPnP Device Architecture 1.1, 2.1), read from the
// device folder.
namespace vrx_upnp {
namespace cd_discovery {

constexpr char kBadRequestResponse[] = "HTTP/1.1 400 Bad Request\r\nConnection: Close\r\n\r\n";
constexpr char kNotFoundResponse[] = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
constexpr char kServerErrorResponse[] =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n";
constexpr char kDescriptionServer[] = "KLP, UPnP/1.0, Corvita UPnP SDK/1.0";
constexpr char kDefaultUserAgent[] = "DLNADOC/1.50 ZEL_HHP_Corvita Mobile/1.0 UPnP/1.0";
constexpr char kDescriptionFileName[] = "DeviceDescription.xml";

// The request URI as a path without its leading "/": "/a/b" and
// "http://host:port/a/b" both give "a/b". `invalid` is set for an absolute
// URI without a path.
VRX_API std::string __ExtractURL(std::string& uri, bool& invalid);

// Maps `url` to the file of a started device: its description, the SCPD
// "<Name>_<version>.xml" named after the matching service type, or the
// matching icon's own file (`mimeType` set). Files are only ever the ones
// the registration names, inside the device folder: a URL with a ".."
// segment, or a file that resolves outside the folder (symlink), gives
// nothing. 1 when found, else 0.
VRX_API int GetDeviceDescDetails(const std::string& url, std::string& filePath,
                                 std::string& mimeType, std::string& userAgent, std::string& udn);

// Sends the icon (non-empty `mimeType`) or description response on
// `session` (only its head for a HEAD request), or the not found / server
// error answer. The network layer's result.
VRX_API int SendDescription(const boost::shared_ptr<utils::HTTPInfo>& request,
                            const std::string& filePath, const std::string& mimeType,
                            std::string& userAgent, void* session);

// The Content-Language echoed for an Accept-Language value: its first
// language range without weight (RFC 7231, 5.3.5) when that is a tag of
// letters, digits and '-' of at most kMaxContentLanguageBytes; otherwise
// empty (no Content-Language line). Pure.
VRX_API std::string ContentLanguageFor(const std::string& acceptLanguage);

// Whole description response, or null when the file cannot be read. The
// caller deletes it. `language` empty: no Content-Language line.
VRX_API std::string* GetDescriptionResponse(const std::string& filePath,
                                            const std::string& language,
                                            const std::string& userAgent);

// Icon response as a malloc buffer of `length` bytes, or null.
VRX_API char* GetDeviceIconResponse(const std::string& filePath, const std::string& mimeType,
                                    int& length);

// Sends a fixed answer on `session`; the network layer's result.
VRX_API int SendFixedResponse(const std::string& text, void* session);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
