#ifndef VRX_APPS_MEDIAHOST_VIEWID_H
#define VRX_APPS_MEDIAHOST_VIEWID_H

#include <cstdint>
#include <string>

namespace mediahost {

// The ids of the views beside the folder tree. Folder tree ids are plain
// decimal numbers; view ids begin with a letter, so the two never meet:
//   "music"                         Music: All, Artists, Albums, Genres
//   "music.all", "videos"           every track, every video
//   "music.artists", "music.albums", "music.genres", "photos"
//                                   one container per artist, album, genre
//                                   or photo month ("2019-04")
//   "music.albums/<name>"           the tracks of one album (name escaped)
//   "<list>/<object id>"            an item of a list, a reference to the
//                                   folder tree's object
//   "<playlist id>/<object id>"     an item a playlist names
// Names are escaped with '%' and two upper-case hex digits for '%', '/' and
// control bytes; any other spelling of a name is not an id.
struct ViewId {
    enum class Kind {
        kTop,     // "music": the four music containers
        kGroups,  // "music.artists": one container per value
        kList,    // "music.all", "videos", "music.albums/<name>": items
        kItem,    // "<list>/<object id>"
        kEntry,   // "<playlist id>/<object id>"
    };
    enum class Group { kNone, kArtist, kAlbum, kGenre, kMonth };
    enum class Media { kAudio, kVideo, kImage };

    Kind kind = Kind::kTop;
    Group group = Group::kNone;   // kGroups, and lists of one group's value
    Media media = Media::kAudio;  // the kind of file listed
    std::string name;             // the group's value, unescaped
    int64_t object = 0;           // kItem, kEntry: the folder tree's object id
    std::string list;             // kItem, kEntry: id of the list or playlist it is in
    int64_t playlist = 0;         // kEntry

    // False for anything not a view id (folder tree ids included).
    static bool Parse(const std::string& text, ViewId& out);
    // A folder tree id: a plain decimal number without leading zeros.
    static bool ParseTreeId(const std::string& text, int64_t& id);
    // The id of a group's list: "music.albums/" + escaped name.
    static std::string ListId(Group group, const std::string& name);
    static std::string GroupsId(Group group);
    static std::string Escape(const std::string& name);
};

}  // namespace mediahost

#endif
