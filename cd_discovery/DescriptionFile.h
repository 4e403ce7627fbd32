#ifndef VRX_CD_DISCOVERY_DESCRIPTIONFILE_H
#define VRX_CD_DISCOVERY_DESCRIPTIONFILE_H

#include <string>
#include "utils/Export.h"

// Rewrites of a device folder's "DeviceDescription.xml". A rewrite never
// leaves the file truncated: the new text goes to a temporary file in the
// same folder, which then replaces the original in one rename.
namespace vrx_upnp {
namespace cd_discovery {

// Replaces the text between the first `openTag` and the first `closeTag`
// of `text` by `value`. Pure. False (text untouched) when either tag is
// missing or the close tag does not follow the open one.
VRX_API bool ReplaceElementText(std::string& text, const std::string& openTag,
                                const std::string& closeTag, const std::string& value);

// `value` with &, < and > written as character references, so any name
// keeps the document well-formed.
VRX_API std::string EscapeXmlText(const std::string& value);

// Replaces `path` by `content` through a temporary file in the same folder
// (same permissions, flushed to storage before the rename). 0, or 6000.
VRX_API int WriteFileReplacing(const std::string& path, const std::string& content);

// Gives the description in `devicePath` a fresh UDN: "uuid:" and a random
// (version 4) UUID in lower-case text. 0 with `udn` set; 6000 for an empty
// path or a file that cannot be written; 1 when the file has no
// "<UDN>"/"</UDN>" or no UUID could be made; the reading code of
// ReadFileUTF8 when the file cannot be read.
VRX_API int ModifyDescriptionByCreatingUDN(const std::string& devicePath, std::string& udn);

// Writes `friendlyName` into the description's friendlyName element. 0;
// 1 without the element; 6000 for an empty path or a write failure; the
// reading code when the file cannot be read.
VRX_API int ModifyDescriptionByFriendName(const std::string& friendlyName,
                                          const std::string& devicePath);

// "<devicePath>/DeviceDescription.xml".
VRX_API std::string DescriptionFilePath(const std::string& devicePath);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
