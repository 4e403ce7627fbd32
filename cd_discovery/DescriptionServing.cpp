/*
 * Maps a request URL to a file in a registered device's folder, then builds and sends the HTTP
 * answer. __ExtractURL gives the path, GetDeviceDescDetails matches it against DeviceInfoList and
 * names the file, and SendDescription picks the icon or the XML builder by whether the MIME type
 * is empty. Registration data is copied under the list's mutex, while file access and sending
 * happen after its release. Both builders return the complete response in memory, so a failed read
 * can still become a 404. A buffer belongs to the network layer once a send returns 0 and is freed
 * here otherwise.
 */
#include "cd_discovery/DescriptionServing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cd_discovery/DeviceInfoList.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/Log.h"
#include "utils/VRXFileStream.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;

namespace {

constexpr char kHttpScheme[] = "http://";

// Compares whole segments: "a/../b" is caught, while "a..b" passes. The start index may equal the
// path's size, after a trailing slash or for an empty path, which compare accepts as an empty
// segment; one step further it would throw.
bool HasDotDotSegment(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether `file` resolves to a place inside `folder` (symlinks followed).
// A file that does not exist passes: opening it fails (404) without
// reading anything.
bool IsInsideFolder(const std::string& folder, const std::string& file) {
    char folderReal[PATH_MAX];
    char fileReal[PATH_MAX];
    if (::realpath(folder.c_str(), folderReal) == nullptr) {
        return false;
    }
    if (::realpath(file.c_str(), fileReal) == nullptr) {
        // Only a missing file passes. Other failures, such as a denied directory or a symlink
        // loop, leave the location unknown and are refused.
        return errno == ENOENT;
    }
    const std::size_t n = std::strlen(folderReal);
    // The prefix must end at a separator. With the folder "/data/dev1", n is 10: "/data/dev1/x"
    // has a slash at index 10 and passes, "/data/dev12/x" has a "2" there and fails. The root
    // folder "/" already ends in its separator, hence the extra case for n of 1. After a matching
    // prefix, index n is at worst the terminating null, so the read stays in range.
    return std::strncmp(folderReal, fileReal, n) == 0 &&
           (fileReal[n] == '/' || (n == 1 && folderReal[0] == '/'));
}

// "urn:...:service:ContentDirectory:1" gives "ContentDirectory_1"; empty
// when the type has no "service:" with a ":" after it, or would name a
// path.
std::string ServiceFileStem(const std::string& serviceType) {
    const std::string marker = "service:";
    const std::size_t at = serviceType.find(marker);
    if (at == std::string::npos) {
        return std::string();
    }
    std::string stem = serviceType.substr(at + marker.size());
    const std::size_t colon = stem.find(':');
    if (colon == std::string::npos) {
        return std::string();
    }
    stem[colon] = '_';
    // The stem becomes a file name: a slash would lead into another folder, and a null character
    // would cut the path short once it is passed on as a C string.
    if (stem.find('/') != std::string::npos || stem.find('\0') != std::string::npos) {
        return std::string();
    }
    return stem;
}

bool IsLanguageTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A friendly name with a line break would split the response head.
std::string HeaderSafe(std::string value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return value;
}

// Bytes of `response` up to and including the empty line after its head.
std::size_t HeadLength(const char* response, std::size_t length) {
    static const char kEnd[] = "\r\n\r\n";
    // The end pointer kEnd + 4 leaves out the array's own terminating null. Without a match the
    // search returns the end of the range, and the full length is given back.
    const char* end = std::search(response, response + length, kEnd, kEnd + 4);
    return end == response + length ? length : static_cast<std::size_t>(end - response) + 4;
}

}  // namespace

std::string __ExtractURL(std::string& uri, bool& invalid) {
    invalid = false;
    if (!uri.empty() && uri[0] == '/') {
        return uri.substr(1);
    }
    std::string rest = uri;
    if (rest.compare(0, sizeof(kHttpScheme) - 1, kHttpScheme) == 0) {
        rest.erase(0, sizeof(kHttpScheme) - 1);
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        invalid = true;
        return std::string();
    }
    return rest.substr(slash + 1);
}

int GetDeviceDescDetails(const std::string& url, std::string& filePath, std::string& mimeType,
                         std::string& userAgent, std::string& udn) {
    // Done before the look-ups because SCPD and icon URLs match as suffixes, so a URL with ".."
    // segments in front could still match a registered one.
    if (HasDotDotSegment(url)) {
        return 0;
    }
    std::string serviceType;
    std::string iconUrl;
    std::string devicePath;
    bool isDescription = false;
    {
        DeviceInfoList* list = DeviceInfoList::GetInstance();
        // Held just for this block, which copies out the strings needed later. The device pointer
        // is declared after the lock and so is released before the mutex is.
        std::lock_guard<std::mutex> lock(list->GetMutex());
        boost::shared_ptr<DeviceInfo> device = list->GetByDeviceDescriptionURL(url);
        isDescription = static_cast<bool>(device);
        if (!device) {
            device = list->GetByServiceDescriptionURL(url, serviceType);
        }
        if (!device) {
            device = list->GetDeviceInfoByIconURL(url, mimeType, &iconUrl);
        }
        if (!device) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "Device info not found!!");
            return 0;
        }
        if (!device->started) {
            return 0;
        }
        devicePath = device->devicePath;
        userAgent = device->userAgent;
        udn = device->udn;
    }
    if (isDescription) {
        // An empty MIME type is what makes SendDescription take the XML branch.
        mimeType.clear();
        filePath = devicePath + "/" + kDescriptionFileName;
        return 1;
    }
    if (!iconUrl.empty()) {
        // The registered icon's own file, never a path taken from the request.
        if (iconUrl[0] == '/' || HasDotDotSegment(iconUrl)) {
            return 0;
        }
        filePath = devicePath + "/" + iconUrl;
    } else {
        const std::string stem = ServiceFileStem(serviceType);
        if (stem.empty()) {
            return 0;
        }
        filePath = devicePath + "/" + stem + ".xml";
    }
    // The earlier tests look only at text; this one follows symlinks on disk, so a link inside the
    // device folder cannot lead out of it.
    return IsInsideFolder(devicePath, filePath) ? 1 : 0;
}

std::string ContentLanguageFor(const std::string& acceptLanguage) {
    // "de-CH, de;q=0.9" is cut at index 5 to "de-CH". Without a separator find_first_of gives npos
    // and the whole value is kept.
    const std::string first = acceptLanguage.substr(0, acceptLanguage.find_first_of(",;"));
    const std::size_t begin = first.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    const std::string tag = first.substr(begin, first.find_last_not_of(" \t") + 1 - begin);
    if (tag.size() > kMaxContentLanguageBytes) {
        return std::string();
    }
    // The tag comes from the client and is written into the response head, so a character such as
    // a line break must not get through. A wildcard "*" also ends up empty here.
    for (char c : tag) {
        if (!IsLanguageTagChar(c)) {
            return std::string();
        }
    }
    return tag;
}

std::string* GetDescriptionResponse(const std::string& filePath, const std::string& language,
                                    const std::string& userAgent) {
    char* text = nullptr;
    if (utils::ReadFileUTF8(filePath, &text) != 0 || text == nullptr) {
        return nullptr;
    }
    // The body ends at the first null character, and the same length serves for Content-Length and
    // for the append, so the two agree.
    const std::size_t length = std::strlen(text);
    std::string* out = new (std::nothrow) std::string();
    if (out != nullptr) {
        try {
            out->reserve(length + 320 + language.size() + userAgent.size());
            *out += "HTTP/1.1 200 OK\r\n";
            if (!language.empty()) {
                *out += "Content-Language: " + language + "\r\n";
            }
            *out += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
            *out += "Content-Length: " + std::to_string(length) + "\r\n";
            *out += "Connection: close\r\n";
            *out += "User-Agent: " + HeaderSafe(userAgent) + "\r\n";
            *out += std::string("Server: ") + kDescriptionServer + "\r\n\r\n";
            out->append(text, length);
        } catch (const std::bad_alloc&) {
            // Drops the half-built response and reports null, yet still lets control reach the
            // release of the file text below.
            delete out;
            out = nullptr;
        }
    }
    delete[] text;
    return out;
}

char* GetDeviceIconResponse(const std::string& filePath, const std::string& mimeType, int& length) {
    utils::VRXFileStream stream;
    if (stream.Open(filePath, utils::VRXFileStream::kOpenRead) != 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Unable to make stream ");
        return nullptr;
    }
    long long size = -1;
    // The limit is checked before the allocation and before the size is narrowed to the int types
    // used below.
    if (stream.GetSize(size) != 0 || size < 0 || size > kMaxIconBytes) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Cannot read stream!!");
        stream.Close();
        return nullptr;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + mimeType +
                             "\r\nContent-Length: " + std::to_string(size) +
                             "\r\nConnection: close\r\n\r\n";
    const std::size_t total = head.size() + static_cast<std::size_t>(size);
    // Must come from malloc, because SendDescription releases it with free when the send fails.
    char* buffer = static_cast<char*>(std::malloc(total));
    if (buffer == nullptr) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "malloc failed!!");
        stream.Close();
        return nullptr;
    }
    std::memcpy(buffer, head.data(), head.size());
    std::size_t done = head.size();
    while (done < total) {
        // Reads at most 65536 bytes at a time; 100000 bytes take two reads of 65536 and 34464 when
        // each is filled. Shorter reads just add rounds, since done advances by what was read.
        const int want = static_cast<int>(total - done > 0x10000 ? 0x10000 : total - done);
        const int n = stream.ReadBuffer(want, buffer + done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    stream.Close();
    // Content-Length is already in the head, so a file that ended early cannot be sent and gives
    // null.
    if (done != total) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Cannot read stream!!");
        std::free(buffer);
        return nullptr;
    }
    length = static_cast<int>(total);
    return buffer;
}

int SendFixedResponse(const std::string& text, void* session) {
    std::string* packet = new (std::nothrow) std::string(text);
    if (packet == nullptr) {
        // Without memory for a packet to hand over, the text is sent straight from the caller's
        // string.
        return nl::SendSyncResponsePacket(text, static_cast<int>(text.size()), session);
    }
    const int result = nl::SendResponsePacket(packet, static_cast<int>(packet->size()), session);
    // On failure the packet is still owned here; after a 0 it must not be touched again.
    if (result != 0) {
        delete packet;
    }
    return result;
}

int SendDescription(const boost::shared_ptr<utils::HTTPInfo>& request, const std::string& filePath,
                    const std::string& mimeType, std::string& userAgent, void* session) {
    // HEAD gets the head of the GET answer, Content-Length included
    // (RFC 7231, 4.3.2).
    const bool headOnly = request->GetRequestType() == utils::HTTP_HEAD;
    if (!mimeType.empty()) {
        int length = 0;
        char* icon = GetDeviceIconResponse(filePath, mimeType, length);
        if (icon == nullptr) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "Icon can't be sent!!!");
            return SendFixedResponse(kNotFoundResponse, session);
        }
        if (headOnly) {
            // Only the count shrinks; the buffer stays whole and its start pointer remains valid
            // for free.
            length = static_cast<int>(HeadLength(icon, static_cast<std::size_t>(length)));
        }
        const int result = nl::SendBinaryResponsePacket(icon, length, session);
        if (result != 0) {
            std::free(icon);
        }
        return result;
    }
    std::string acceptLanguage;
    request->GetHeaderValue("ACCEPT-LANGUAGE", acceptLanguage);
    const std::string language = ContentLanguageFor(acceptLanguage);
    if (userAgent.empty()) {
        // Writes through the reference into the caller's string, which is a copy, so the
        // registered record keeps its empty value.
        userAgent = kDefaultUserAgent;
    }
    std::string* response = GetDescriptionResponse(filePath, language, userAgent);
    if (response == nullptr) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Cannot obtain description!!!");
        return SendFixedResponse(kNotFoundResponse, session);
    }
    if (headOnly) {
        // Cuts the body after the head was built, so Content-Length still tells the size a GET
        // would deliver.
        response->resize(HeadLength(response->data(), response->size()));
    }
    const int result =
        nl::SendResponsePacket(response, static_cast<int>(response->size()), session);
    if (result != 0) {
        delete response;
    }
    return result;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
