#include "apps/mediahost/catalog/ViewId.h"

namespace mediahost {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";
// Longest decimal object id accepted from a control point.
constexpr size_t kMaxIdDigits = 18;

struct GroupName {
    ViewId::Group group;
    ViewId::Media media;
    const char* id;
};
constexpr GroupName kGroups[] = {
    {ViewId::Group::kArtist, ViewId::Media::kAudio, "music.artists"},
    {ViewId::Group::kAlbum, ViewId::Media::kAudio, "music.albums"},
    {ViewId::Group::kGenre, ViewId::Media::kAudio, "music.genres"},
    {ViewId::Group::kMonth, ViewId::Media::kImage, "photos"},
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
        if (lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // One spelling per name: ids stay unique.
    return ViewId::Escape(out) == text;
}

// Ids of containers that hold no item references.
bool ParseContainer(const std::string& text, ViewId& out) {
    out = ViewId();
    if (text == "music") {
        return true;
    }
    if (text == "music.all" || text == "videos") {
        out.kind = ViewId::Kind::kList;
        out.media = text == "videos" ? ViewId::Media::kVideo : ViewId::Media::kAudio;
        return true;
    }
    for (const GroupName& g : kGroups) {
        std::string id = g.id;
        if (text.compare(0, id.size(), id) != 0) {
            continue;
        }
        out.group = g.group;
        out.media = g.media;
        if (text.size() == id.size()) {
            out.kind = ViewId::Kind::kGroups;
            return true;
        }
        out.kind = ViewId::Kind::kList;
        return text[id.size()] == '/' && Unescape(text.substr(id.size() + 1), out.name);
    }
    return false;
}

}  // namespace

bool ViewId::Parse(const std::string& text, ViewId& out) {
    if (ParseContainer(text, out)) {
        return true;
    }
    std::string::size_type slash = text.rfind('/');
    int64_t object = 0;
    if (slash == std::string::npos || !ParseTreeId(text.substr(slash + 1), object)) {
        return false;
    }
    int64_t playlist = 0;
    if (ParseTreeId(text.substr(0, slash), playlist)) {
        out = ViewId();
        out.kind = Kind::kEntry;
        out.object = object;
        out.playlist = playlist;
        out.list = text.substr(0, slash);
        return true;
    }
    if (!ParseContainer(text.substr(0, slash), out) || out.kind != Kind::kList) {
        return false;
    }
    out.kind = Kind::kItem;
    out.object = object;
    out.list = text.substr(0, slash);
    return true;
}

bool ViewId::ParseTreeId(const std::string& text, int64_t& id) {
    if (text.empty() || text.size() > kMaxIdDigits || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        id = id * 10 + (c - '0');
    }
    return true;
}

std::string ViewId::GroupsId(Group group) {
    for (const GroupName& g : kGroups) {
        if (g.group == group) {
            return g.id;
        }
    }
    return std::string();
}

std::string ViewId::ListId(Group group, const std::string& name) {
    return GroupsId(group) + "/" + Escape(name);
}

std::string ViewId::Escape(const std::string& name) {
    std::string out;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '/' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace mediahost
