#ifndef VRX_APPS_MEDIAHOST_SORTCRITERIA_H
#define VRX_APPS_MEDIAHOST_SORTCRITERIA_H

#include <string>
#include <vector>

namespace mediahost {

struct SortKey {
    // "dc:title", "dc:date" (the tag's date, else the file's time),
    // "upnp:album" or "upnp:originalTrackNumber" (disc, then track)
    std::string property;
    bool ascending = true;
};

// SortCriteria of Browse and Search (UPnP ContentDirectory:1, 2.5.7): a
// comma-separated list of properties, each with a leading '+' or '-'.
class SortCriteria {
  public:
    static constexpr size_t kMaxKeys = 8;

    // The properties announced by GetSortCapabilities.
    static const char* Capabilities();

    // An empty text gives no keys. False for an unsupported property or a
    // missing sign; the caller answers with fault 709.
    static bool Parse(const std::string& text, std::vector<SortKey>& keys);
};

}  // namespace mediahost

#endif
