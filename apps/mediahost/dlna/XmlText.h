#ifndef VRX_APPS_MEDIAHOST_XMLTEXT_H
#define VRX_APPS_MEDIAHOST_XMLTEXT_H

#include <string>

namespace mediahost {

// Text fit for XML 1.0 element content and attribute values: &, <, >, " and
// ' escaped; bytes that are not valid UTF-8 become U+FFFD and characters
// XML forbids (control characters but tab, line feed and return) are
// dropped, since file names and tags come from anywhere.
class XmlText {
  public:
    static std::string Escape(const std::string& text);
    // Resolves the five predefined entities and character references
    // (&#65; &#x41;) of element text as sent; anything else, and references
    // to characters XML forbids, stay as written.
    static std::string Unescape(const std::string& text);
};

}  // namespace mediahost

#endif
