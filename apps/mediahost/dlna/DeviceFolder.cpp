/*
 * Fills a folder with the description, icons and service descriptions of a UPnP media server, and
 * remembers the identity it announced. Write drives the rest: it creates the folders, takes the
 * UDN from an earlier description or makes a random one, shortens the name and then writes the
 * files one after another. Udn and FriendlyName return what the last Write chose, even if it
 * failed while writing files, and are empty before the first call.
 */
#include "apps/mediahost/dlna/DeviceFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "apps/mediahost/dlna/IconImage.h"
#include "apps/mediahost/dlna/ServiceDescriptions.h"
#include "apps/mediahost/dlna/XmlText.h"

namespace mediahost {

namespace {

constexpr int kSmallIcon = 48;
constexpr int kLargeIcon = 120;
// 32 hex digits and 4 dashes, the form boost::uuids::to_string produces, so a UDN made by Write
// passes IsUuidText on the next run.
constexpr size_t kUuidTextLength = 36;
constexpr size_t kMaxHostName = 256;
constexpr const char* kDescriptionFile = "DeviceDescription.xml";

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Written beside and renamed over the old file, so a reader never sees half
// a description.
bool WriteFile(const std::string& path, const std::string& data, std::string& error) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing flushes the buffer, so the check has to come after it: a full disk may show up
        // only here.
        out.close();
        if (!out) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The error text is built before unlink, which could overwrite errno.
        error = "cannot rename " + tmp + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool IsUuidText(const std::string& s) {
    if (s.size() != kUuidTextLength) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

// Cut at a character boundary, never inside a UTF-8 sequence.
std::string Shorten(const std::string& name, size_t max) {
    if (name.size() <= max) {
        return name;
    }
    // name[n] is the first byte dropped; it exists because the name is longer than max. While it
    // continues a sequence (10xxxxxx), the cut moves back. With max 63 and a two-byte letter at 62
    // and 63, n becomes 62 and the whole letter goes.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
        --n;
    }
    return name.substr(0, n);
}

std::string Icon(int size, const char* url) {
    return "<icon><mimetype>image/png</mimetype><width>" + std::to_string(size) +
           "</width><height>" + std::to_string(size) + "</height><depth>24</depth><url>" + url +
           "</url></icon>";
}

std::string Service(const char* type, const char* id, const char* scpd, const char* control,
                    const char* event) {
    return std::string("<service><serviceType>") + type + "</serviceType><serviceId>" + id +
           "</serviceId><SCPDURL>" + scpd + "</SCPDURL><controlURL>" + control +
           "</controlURL><eventSubURL>" + event + "</eventSubURL></service>";
}

// The icon's file name in the folder: the framework serves icons from
// folder + "/" + url without its leading '/'.
std::string IconFile(const std::string& folder, const char* url) {
    return folder + "/" + (url + 1);
}

// Makes each parent in turn. The scan starts at 1 so that the leading '/' of an absolute path does
// not yield an empty part: "/srv/dlna" makes "/srv" and then "/srv/dlna". Parts that exist are
// passed over through EEXIST.
bool MakeFolders(const std::string& path, std::string& error) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot create " + part + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::string DeviceFolder::DefaultFriendlyName() {
    char host[kMaxHostName] = {};
    // One byte is held back and the buffer starts zeroed, so the name is terminated even when
    // gethostname cuts a long one short.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return "Tessaryn";
    }
    return std::string("Tessaryn on ") + host;
}

// A plain text search, not an XML parse: it takes the first opening and the first closing UDN tag.
// An empty result makes Write issue a new UDN.
std::string DeviceFolder::ExistingUdn(const std::string& description) {
    std::string::size_type b = description.find("<UDN>");
    std::string::size_type e = description.find("</UDN>");
    if (b == std::string::npos || e == std::string::npos || e < b) {
        return std::string();
    }
    // 5 is the length of the opening tag and, below, of "uuid:". The substr(5) runs only once the
    // prefix has matched, so it cannot start past the end and throw.
    std::string udn = description.substr(b + 5, e - b - 5);
    if (udn.compare(0, 5, "uuid:") != 0 || !IsUuidText(udn.substr(5))) {
        return std::string();
    }
    return udn;
}

std::string DeviceFolder::Description(const std::string& udn, const std::string& friendly_name) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
           "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>"
           "<friendlyName>" +
           XmlText::Escape(friendly_name) +
           "</friendlyName>"
           "<manufacturer>Tessaryn</manufacturer>"
           "<modelDescription>Tessaryn media server</modelDescription>"
           "<modelName>Tessaryn Media Host</modelName><modelNumber>" VRX_VERSION
           "</modelNumber>"
           "<UDN>" +
           XmlText::Escape(udn) + "</UDN><iconList>" + Icon(kSmallIcon, DeviceUrls::kIconSmall) +
           Icon(kLargeIcon, DeviceUrls::kIconLarge) + "</iconList><serviceList>" +
           Service("urn:schemas-upnp-org:service:ContentDirectory:1",
                   "urn:upnp-org:serviceId:ContentDirectory", DeviceUrls::kCdsScpd,
                   DeviceUrls::kCdsControl, DeviceUrls::kCdsEvent) +
           Service("urn:schemas-upnp-org:service:ConnectionManager:1",
                   "urn:upnp-org:serviceId:ConnectionManager", DeviceUrls::kCmsScpd,
                   DeviceUrls::kCmsControl, DeviceUrls::kCmsEvent) +
           "</serviceList></device></root>\n";
}

bool DeviceFolder::Write(const std::string& folder, const std::string& friendly_name,
                         std::string& error) {
    // The icons live where their URLs point, below the folder.
    if (!MakeFolders(folder + "/MediaServer", error)) {
        return false;
    }
    std::string old;
    std::string desc_path = folder + "/" + kDescriptionFile;
    // Has to run before the new description is written, since WriteFile replaces the very file the
    // old UDN is read from.
    udn_ = ReadFile(desc_path, old) ? ExistingUdn(old) : std::string();
    if (udn_.empty()) {
        udn_ = "uuid:" + boost::uuids::to_string(boost::uuids::random_generator()());
    }
    friendly_name_ = Shorten(friendly_name, kMaxFriendlyName);
    // The chain stops at the first failure and leaves the later files as they were. The
    // description goes first, so a UDN just made is already on disk for the next run even if an
    // icon fails.
    return WriteFile(desc_path, Description(udn_, friendly_name_), error) &&
           WriteFile(IconFile(folder, DeviceUrls::kIconSmall), IconImage::Png(kSmallIcon), error) &&
           WriteFile(IconFile(folder, DeviceUrls::kIconLarge), IconImage::Png(kLargeIcon), error) &&
           WriteFile(folder + "/ContentDirectory_1.xml", ServiceDescriptions::ContentDirectory(),
                     error) &&
           WriteFile(folder + "/ConnectionManager_1.xml", ServiceDescriptions::ConnectionManager(),
                     error);
}

}  // namespace mediahost
