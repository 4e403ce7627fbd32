/*
 * Supplies the discovery tests with a generated device description, simple whole-file helpers and
 * a folder that cleans up after itself. A test typically creates a TempFolder, writes the
 * generated XML below its path and reads the file back after the code under test has changed it.
 * Generating the expected text with the same function and other arguments makes an exact
 * comparison possible.
 */
#ifndef VRX_TESTS_CD_DISCOVERY_DESCRIPTIONFIXTURE_H
#define VRX_TESTS_CD_DISCOVERY_DESCRIPTIONFIXTURE_H

// A made-up device description and a temporary device folder for the
// discovery tests.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vrx_test {

constexpr char kDeviceType[] = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr char kCdsType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kCmsType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// `udn` and `maxAge` are written as given; an empty maxAge leaves the
// element out.
inline std::string DeviceDescriptionXml(const std::string& udn, const std::string& name,
                                        const std::string& maxAge = "") {
    // Both udn and name go in unescaped, so a caller who wants an ampersand must pass "&amp;". The
    // std::string around kDeviceType is needed because two character arrays cannot be joined with
    // +.
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
        "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
        "  <device>\n"
        "    <deviceType>" +
        std::string(kDeviceType) +
        "</deviceType>\n"
        "    <friendlyName>" +
        name +
        "</friendlyName>\n"
        "    <manufacturer>Example Makers</manufacturer>\n"
        "    <modelName>Test Shelf</modelName>\n"
        "    <UDN>" +
        udn + "</UDN>\n";
    if (!maxAge.empty()) {
        xml += "    <X_MaxAge>" + maxAge + "</X_MaxAge>\n";
    }
    // The root device has one icon and two services. The embedded device further down repeats the
    // deviceType and serviceList tags with its own Hidden service, so a search that ignores
    // nesting would pick up entries that do not belong to the root.
    xml += std::string(
               "    <iconList>\n"
               "      <icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
               "<depth>24</depth><url>/icons/sm.png</url></icon>\n"
               "    </iconList>\n"
               "    <serviceList>\n"
               "      <service><serviceType>") +
           kCdsType +
           "</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
           "<SCPDURL>/cds.xml</SCPDURL><controlURL>/cds/control</controlURL>"
           "<eventSubURL>/cds/event</eventSubURL></service>\n"
           "      <service><serviceType>" +
           kCmsType +
           "</serviceType><serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>"
           "<SCPDURL>/cms.xml</SCPDURL><controlURL>/cms/control</controlURL>"
           "<eventSubURL>/cms/event</eventSubURL></service>\n"
           "    </serviceList>\n"
           "    <deviceList><device><deviceType>urn:schemas-upnp-org:device:Embedded:1</deviceType>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Hidden:1</serviceType>"
           "<SCPDURL>/hidden.xml</SCPDURL></service></serviceList></device></deviceList>\n"
           "  </device>\n"
           "</root>\n";
    return xml;
}

// Replaces any existing content. Binary mode keeps the bytes as given, which the exact comparisons
// rely on.
inline bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder under /tmp, removed with its contents on destruction.
class TempFolder {
  public:
    TempFolder() {
        // Has to be a writable array, because mkdtemp replaces the six X characters in place and
        // returns a pointer to this same buffer.
        char name[] = "/tmp/vrx-discovery-XXXXXX";
        const char* made = ::mkdtemp(name);
        // An empty path marks a failed creation. Callers are not told in any other way.
        path_ = made != nullptr ? made : "";
    }
    ~TempFolder() {
        // Skipped when no folder was created, so rm is never run with an empty name.
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) {
                // nothing more to do in a destructor
            }
        }
    }
    // Two copies would share one path, and the first to be destroyed would delete the folder under
    // the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The reference is valid only as long as the TempFolder itself.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace vrx_test

#endif
