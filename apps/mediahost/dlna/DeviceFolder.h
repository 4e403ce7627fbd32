#ifndef VRX_APPS_MEDIAHOST_DEVICEFOLDER_H
#define VRX_APPS_MEDIAHOST_DEVICEFOLDER_H

#include <string>

namespace mediahost {

// The URL paths of the device, as written into its description.
struct DeviceUrls {
    static constexpr const char* kDescription = "/MediaServer/DeviceDescription.xml";
    static constexpr const char* kIconSmall = "/MediaServer/icon48.png";
    static constexpr const char* kIconLarge = "/MediaServer/icon120.png";
    static constexpr const char* kCdsScpd = "/MediaServer/ContentDirectory.xml";
    static constexpr const char* kCdsControl = "/MediaServer/ContentDirectory/control";
    static constexpr const char* kCdsEvent = "/MediaServer/ContentDirectory/event";
    static constexpr const char* kCmsScpd = "/MediaServer/ConnectionManager.xml";
    static constexpr const char* kCmsControl = "/MediaServer/ConnectionManager/control";
    static constexpr const char* kCmsEvent = "/MediaServer/ConnectionManager/event";
};

// Writes the device folder the framework serves a MediaServer:1 device
// from: "DeviceDescription.xml", the icons and the service descriptions
// "ContentDirectory_1.xml" and "ConnectionManager_1.xml". The UDN written by
// an earlier run is kept, so control points know the server again after a
// restart; a new one is made only when there is none.
class DeviceFolder {
  public:
    // UPnP Device Architecture 1.0, 2.1: friendlyName should be below 64 characters.
    static constexpr size_t kMaxFriendlyName = 63;

    // "Tessaryn on HOSTNAME".
    static std::string DefaultFriendlyName();

    // Creates `folder` if needed and writes every file. False with `error`
    // set when a file cannot be written.
    bool Write(const std::string& folder, const std::string& friendly_name, std::string& error);

    const std::string& Udn() const { return udn_; }
    const std::string& FriendlyName() const { return friendly_name_; }

    // The description text for `udn` and `friendly_name` (escaped here).
    static std::string Description(const std::string& udn, const std::string& friendly_name);
    // The UDN in an existing description, empty if none or malformed.
    static std::string ExistingUdn(const std::string& description);

  private:
    std::string udn_;
    std::string friendly_name_;
};

}  // namespace mediahost

#endif
