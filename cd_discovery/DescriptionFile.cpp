#include "cd_discovery/DescriptionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "cd_discovery/DescriptionServing.h"
#include "cd_discovery/DiscoveryResult.h"
#include "utils/Log.h"
#include "utils/VRXFileStream.h"

namespace vrx_upnp {
namespace cd_discovery {

using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace {

// mkstemp needs the six X characters at the very end and overwrites them in place with a unique
// name.
constexpr char kTempSuffix[] = ".tmp-XXXXXX";

// 0 with the file's text; 6000 for an empty path; otherwise the reading
// code.
int ReadDescription(const std::string& devicePath, std::string& text) {
    if (devicePath.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, " file path is null!");
        return kDiscoveryFileError;
    }
    char* content = nullptr;
    const int result = utils::ReadFileUTF8(DescriptionFilePath(devicePath), &content);
    if (result != 0) {
        VRX_LOG(UTILS, LEVEL_E, "Failed to Open Description File!");
        return result;
    }
    text.assign(content);
    delete[] content;
    return 0;
}

bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string DescriptionFilePath(const std::string& devicePath) {
    return devicePath + "/" + kDescriptionFileName;
}

bool ReplaceElementText(std::string& text, const std::string& openTag, const std::string& closeTag,
                        const std::string& value) {
    const std::size_t open = text.find(openTag);
    const std::size_t close = text.find(closeTag);
    // With a 5-character open tag found at 10, the text starts at 15: a close tag at 15 is an
    // empty element and is accepted, one at 12 is refused. Without the last test, the unsigned
    // length below would wrap around and the replacement would eat the rest of the text.
    if (open == std::string::npos || close == std::string::npos || close < open + openTag.size()) {
        return false;
    }
    const std::size_t start = open + openTag.size();
    text.replace(start, close - start, value);
    return true;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again. Input that is
// already escaped does get escaped a second time, so callers pass the raw name.
std::string EscapeXmlText(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int WriteFileReplacing(const std::string& path, const std::string& content) {
    std::vector<char> temp(path.begin(), path.end());
    temp.insert(temp.end(), kTempSuffix, kTempSuffix + sizeof(kTempSuffix));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, " Unable to make stream ");
        return kDiscoveryFileError;
    }
    struct stat original;
    if (::stat(path.c_str(), &original) == 0) {
        ::fchmod(fd, original.st_mode & 07777);
    }
    const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.data(), path.c_str()) != 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, " Cannot write stream!! ");
        ::unlink(temp.data());
        return kDiscoveryFileError;
    }
    return kDiscoveryOk;
}

int ModifyDescriptionByCreatingUDN(const std::string& devicePath, std::string& udn) {
    std::string text;
    const int read = ReadDescription(devicePath, text);
    if (read != 0) {
        return read;
    }
    std::string fresh;
    try {
        boost::uuids::random_generator generator;
        fresh = "uuid:" + boost::lexical_cast<std::string>(generator());
    } catch (const boost::bad_lexical_cast&) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Bad Cast Exception while converting UUID to string!");
        return kDiscoveryFailed;
    } catch (const std::exception& e) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "UUID not generated: %s", e.what());
        return kDiscoveryFailed;
    }
    if (!ReplaceElementText(text, "<UDN>", "</UDN>", fresh)) {
        return kDiscoveryFailed;
    }
    const int written = WriteFileReplacing(DescriptionFilePath(devicePath), text);
    if (written != 0) {
        return written;
    }
    udn = fresh;
    return kDiscoveryOk;
}

int ModifyDescriptionByFriendName(const std::string& friendlyName, const std::string& devicePath) {
    std::string text;
    const int read = ReadDescription(devicePath, text);
    if (read != 0) {
        return read;
    }
    if (!ReplaceElementText(text, "<friendlyName>", "</friendlyName>",
                            EscapeXmlText(friendlyName))) {
        return kDiscoveryFailed;
    }
    return WriteFileReplacing(DescriptionFilePath(devicePath), text);
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
