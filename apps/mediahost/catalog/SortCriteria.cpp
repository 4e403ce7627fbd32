#include "apps/mediahost/catalog/SortCriteria.h"

namespace mediahost {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

const char* SortCriteria::Capabilities() {
    return "dc:title,dc:date,upnp:album,upnp:originalTrackNumber";
}

bool SortCriteria::Parse(const std::string& text, std::vector<SortKey>& keys) {
    keys.clear();
    if (Trim(text).empty()) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = Trim(text.substr(start, comma - start));
        if (item.size() < 2 || (item[0] != '+' && item[0] != '-') || keys.size() >= kMaxKeys) {
            keys.clear();
            return false;
        }
        SortKey key;
        key.ascending = item[0] == '+';
        key.property = item.substr(1);
        if (key.property != "dc:title" && key.property != "dc:date" &&
            key.property != "upnp:album" && key.property != "upnp:originalTrackNumber") {
            keys.clear();
            return false;
        }
        keys.push_back(key);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

}  // namespace mediahost
