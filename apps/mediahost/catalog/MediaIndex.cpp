/*
 * Keeps an SQLite index of a media folder and answers browse and search requests from it. Scan and
 * Refresh compare folders with stored rows, probe what differs on several threads and store it in
 * batches; Get, Children and Search read rows back, also as views by artist, album, genre or
 * month. Open must succeed first. Writers hold writer_mutex_ for their whole run and mutex_ only
 * around database work, so reads go on while files are probed. MarkChanged raises the update
 * counters and empties the count caches after each change.
 */
#include "apps/mediahost/catalog/MediaIndex.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <set>
#include <thread>

#include "apps/mediahost/catalog/AlbumArt.h"
#include "apps/mediahost/catalog/MediaFolder.h"
#include "apps/mediahost/catalog/MediaProbe.h"
#include "apps/mediahost/catalog/PlaylistFile.h"
#include "apps/mediahost/catalog/ProbeHelperPool.h"
#include "apps/mediahost/catalog/SqliteStatement.h"
#include "apps/mediahost/catalog/TagText.h"

namespace mediahost {

namespace {

// Bumped whenever the table layout changes: an older index is rebuilt.
// 2: tags for music (track, disc, genre, album artist, composer), album
// art, codec profiles, the date sorted by. 3: playlists, photo thumbnails.
constexpr int64_t kSchemaVersion = 3;
// The row CreateSchema inserts for "/". Its id, written as "0", is also what ViewParent gives as
// the parent of the root's views.
constexpr int64_t kRootId = 0;
constexpr const char* kContainerClass = "object.container.storageFolder";
// Playlists are rows of their own (container 0, so a scan sees them as the
// files they are) listed as containers of the items they name.
constexpr const char* kPlaylistClass = "object.container.playlistContainer";
// Begins with "audio/" like a music type, so code that must tell the two apart compares with this
// constant first, as ClassFor and IsAudio do.
constexpr const char* kPlaylistMime = "audio/x-mpegurl";
constexpr const char* kVideoClass = "object.item.videoItem";
constexpr const char* kMusicClass = "object.item.audioItem.musicTrack";
constexpr const char* kPhotoClass = "object.item.imageItem.photo";
// Every class a row can have. Class criteria become a list of these, which
// the class indexes serve; a class of a new kind of row belongs here.
constexpr const char* kStoredClasses[] = {kContainerClass, kPlaylistClass, kVideoClass, kMusicClass,
                                          kPhotoClass};
// The indexed items a playlist (bound first) names, each once, at its first
// place; entries not indexed drop out here.
constexpr const char* kEntryJoin =
    "JOIN (SELECT path, MIN(position) AS position FROM playlist_entries WHERE playlist = ? "
    "GROUP BY path) e ON e.path = o.path ";
// The position is the smallest one of each path: a playlist naming a, b, a lists a at 0 and b at
// 1, so two items, not three.
constexpr const char* kEntryOrder = " ORDER BY e.position";

// A file's row, added or brought up to date in place (its id stays).
constexpr const char* kUpsertFile =
    "INSERT INTO objects(parent, container, path, title, class, mime, subtitle, size, mtime, "
    "duration_ms, width, height, bitrate, channels, sample_rate, video_codec, audio_codec, "
    "artist, album, date, genre, album_artist, composer, track, disc, art, cover, "
    "video_profile, video_level, audio_profile, frame_rate_milli, ts_packet_size, date_key) "
    "VALUES(?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
    "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32) "
    "ON CONFLICT(path) DO UPDATE SET parent = ?1, title = ?3, "
    "class = ?4, mime = ?5, subtitle = ?6, size = ?7, mtime = ?8, duration_ms = ?9, width = "
    "?10, height = ?11, bitrate = ?12, channels = ?13, sample_rate = ?14, video_codec = ?15, "
    "audio_codec = ?16, artist = ?17, album = ?18, date = ?19, genre = ?20, album_artist = "
    "?21, composer = ?22, track = ?23, disc = ?24, art = ?25, cover = ?26, video_profile = "
    "?27, video_level = ?28, audio_profile = ?29, frame_rate_milli = ?30, ts_packet_size = "
    "?31, date_key = ?32";

// Indexes that serve queries only. Search pages in the default and the
// title order, by class or over everything, are walks of these (no sort of
// every match), title equality a look-up, and pages of a view's artists,
// albums and genres walks too. An index file without them gets them as it
// opens; a fresh one after its first scan, made from all rows at once
// rather than kept up row by row while thousands are added.
constexpr const char* kQueryIndexes =
    "CREATE INDEX IF NOT EXISTS by_class ON objects(class, container DESC,"
    " album COLLATE NOCASE, disc, track, title COLLATE NOCASE, id);"
    "CREATE INDEX IF NOT EXISTS by_class_title ON objects(class, title COLLATE NOCASE, id);"
    "CREATE INDEX IF NOT EXISTS by_order ON objects(container DESC,"
    " album COLLATE NOCASE, disc, track, title COLLATE NOCASE, id);"
    "CREATE INDEX IF NOT EXISTS by_title ON objects(title COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS by_class_artist ON objects(class, (CASE WHEN artist <> ''"
    " THEN artist ELSE album_artist END) COLLATE NOCASE, (CASE WHEN artist <> '' THEN artist"
    " ELSE album_artist END));"
    "CREATE INDEX IF NOT EXISTS by_class_album ON objects(class, album COLLATE NOCASE, album);"
    "CREATE INDEX IF NOT EXISTS by_class_genre ON objects(class, genre COLLATE NOCASE, genre);";

// RowToObject reads these columns by number, so a column added or moved here must be changed there
// as well. The text ends after the table's alias, and Select appends the joins, conditions and
// order to it.
constexpr const char* kColumns =
    "SELECT o.id, o.parent, o.container, o.path, o.title, o.class, o.mime, o.subtitle, o.size, "
    "o.mtime, o.update_id, o.duration_ms, o.width, o.height, o.bitrate, o.channels, "
    "o.sample_rate, o.video_codec, o.audio_codec, o.artist, o.album, o.date, o.genre, "
    "o.album_artist, o.composer, o.track, o.disc, o.art, o.video_profile, o.video_level, "
    "o.audio_profile, o.frame_rate_milli, o.ts_packet_size FROM objects o ";

// Tracks of an album in disc and track order; everything else by title.
constexpr const char* kDefaultOrder =
    " ORDER BY o.container DESC, o.album COLLATE NOCASE, o.disc, o.track, o.title COLLATE "
    "NOCASE, o.id";

// Gives "/x" for "/x/a.mp3" and "/" for "/a.mp3". The root is its own parent here, so a walk
// upwards must stop at "/" itself.
std::string ParentOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole text is returned. For "/" the name is
    // empty.
    return path.substr(path.rfind('/') + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
    // The root needs its own case: paths are unique keys of the table, and "//a" would be a second
    // spelling of "/a".
    return dir == "/" ? "/" + name : dir + "/" + name;
}

int DepthOf(const std::string& path) {
    // Counts slashes, so "/a/b" is at depth 2 and a file in it at 3. That is why limits for files
    // read kMaxDepth + 1 where those for folders read kMaxDepth.
    return path == "/" ? 0 : static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

std::string ClassFor(const std::string& mime) {
    // Playlists go first because their type also begins with "audio/". What falls through to the
    // end is a photo, as IsListed lets only media and playlists into the index.
    if (mime == kPlaylistMime) {
        return kPlaylistClass;
    }
    if (mime.compare(0, 6, "video/") == 0) {
        return kVideoClass;
    }
    if (mime.compare(0, 6, "audio/") == 0) {
        return kMusicClass;
    }
    return kPhotoClass;
}

bool IsMediaMime(const std::string& mime) {
    return mime.compare(0, 6, "video/") == 0 || mime.compare(0, 6, "audio/") == 0 ||
           mime.compare(0, 6, "image/") == 0;
}

// Subtitle endings in the order a video's subtitle is chosen: the two the
// media endpoint announces first, as it does.
constexpr const char* kSubtitleEndings[] = {".srt", ".smi", ".ass", ".ssa", ".vtt"};

bool IsSubtitleName(const std::string& name) {
    std::string::size_type dot = name.rfind('.');
    // Compared without folding case, just as SubtitleFor looks for these exact endings; a name
    // like "clip.SRT" matches in neither place.
    if (dot == std::string::npos) {
        return false;
    }
    std::string ext = name.substr(dot);
    for (const char* e : kSubtitleEndings) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

// Cover pictures are album art, not photos.
bool IsListed(const std::string& name, const std::string& mime) {
    return (IsMediaMime(mime) && AlbumArt::CoverRank(name) == 0) ||
           PlaylistFile::IsPlaylistName(name);
}

// The type a listed file is indexed with.
std::string IndexedMime(const std::string& name) {
    return PlaylistFile::IsPlaylistName(name) ? kPlaylistMime : MediaFolder::MimeTypeFor(name);
}

bool IsVideo(const std::string& mime) {
    return mime.compare(0, 6, "video/") == 0;
}

bool IsImage(const std::string& mime) {
    return mime.compare(0, 6, "image/") == 0;
}

bool IsAudio(const std::string& mime) {
    // Playlists are left out, so they are given no cover and are not asked for an embedded
    // picture.
    return mime.compare(0, 6, "audio/") == 0 && mime != kPlaylistMime;
}

// The playlist's text, at most PlaylistFile::kMaxBytes of it.
std::string ReadPlaylist(const std::string& file) {
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        text.resize(PlaylistFile::kMaxBytes);
        // Cut back to the bytes actually read, as the buffer was first sized to the limit. A file
        // that cannot be opened gives an empty text.
        text.resize(std::fread(&text[0], 1, text.size(), f));
        std::fclose(f);
    }
    return text;
}

// Size and modification time, in whole seconds, are what a later scan compares with the stored row
// to see whether a file has to be read again.
struct FolderEntry {
    std::string name;
    bool dir;
    int64_t size;
    int64_t mtime;
};

// Folders and regular files of `abs`, hidden names and links left out
// (lstat: nothing outside the folder and no loop is indexed).
std::vector<FolderEntry> ListFolder(const std::string& abs) {
    std::vector<FolderEntry> entries;
    if (DIR* d = ::opendir(abs.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') {
                continue;
            }
            struct stat st;
            if (::lstat((abs + "/" + name).c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
                entries.push_back({name, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size),
                                   static_cast<int64_t>(st.st_mtime)});
            }
        }
        ::closedir(d);
    }
    return entries;
}

struct Cover {
    std::string path;       // request path, empty if the folder has none
    std::string signature;  // path, size and mtime: changes with the file
};

// Picks the folder's cover by rank and then by name, so the result does not depend on the order in
// which readdir lists the entries. Otherwise the signature could differ between two scans of the
// same folder, and its music would be read again for nothing.
Cover CoverOf(const std::vector<FolderEntry>& entries, const std::string& dir) {
    Cover best;
    int best_rank = 0;
    std::string best_name;
    for (const FolderEntry& e : entries) {
        // A folder may be called "cover.jpg" as well; rank 0 keeps it out.
        int rank = e.dir ? 0 : AlbumArt::CoverRank(e.name);
        // Of two equal names ("Cover.jpg", "cover.png") the first in byte order.
        if (rank > 0 &&
            (best_rank == 0 || rank < best_rank || (rank == best_rank && e.name < best_name))) {
            best_rank = rank;
            best_name = e.name;
            best.path = Join(dir, e.name);
            best.signature =
                best.path + "\n" + std::to_string(e.size) + "\n" + std::to_string(e.mtime);
        }
    }
    return best;
}

// Seconds since the epoch of a tag date ("2019-04-01"), or of `fallback`.
int64_t DateKey(const std::string& tag_date, int64_t fallback) {
    std::string day = TagText::Date(tag_date);
    if (day.empty()) {
        return fallback;
    }
    // The fixed positions need the YYYY-MM-DD form. "2019-04-01" gives year 119, month 3 and day
    // 1, since tm counts years from 1900 and months from 0; as a time that is 1554076800.
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2));
    // Read as UTC, the zone in which strftime with 'unixepoch' takes the month again; local time
    // could move a first of the month into the month before.
    return static_cast<int64_t>(timegm(&tm));
}

std::string StemOf(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    std::string::size_type slash = path.rfind('/');
    return dot == std::string::npos || dot < slash ? path : path.substr(0, dot);
}

// The subtitle a video is announced with: same folder and base name, .srt
// before .smi, as the host answers the media endpoint.
template <typename Exists>
std::string SubtitleFor(const std::string& video_path, Exists exists) {
    // The caller supplies the existence test: SyncTree asks the listing it already holds, SyncFile
    // asks the file system. The first ending found wins, so a video with both .ass and .srt gets
    // the .srt.
    std::string stem = StemOf(video_path);
    for (const char* ext : kSubtitleEndings) {
        if (exists(stem + ext)) {
            return stem + ext;
        }
    }
    return std::string();
}

MediaObject RowToObject(const SqliteStatement& s) {
    MediaObject o;
    o.id = std::to_string(s.Int(0));
    o.parent_id = std::to_string(s.Int(1));
    o.path = s.Text(3);
    o.title = s.Text(4);
    o.upnp_class = s.Text(5);
    // A playlist is stored with container 0 so that scans treat it as a file, but clients see it
    // as a container.
    o.container = s.Int(2) != 0 || o.upnp_class == kPlaylistClass;
    o.mime_type = s.Text(6);
    o.subtitle_path = s.Text(7);
    o.size = s.Int(8);
    o.mtime = s.Int(9);
    o.update_id = static_cast<uint32_t>(s.Int(10));
    o.info.duration_ms = s.Int(11);
    o.info.width = static_cast<int>(s.Int(12));
    o.info.height = static_cast<int>(s.Int(13));
    o.info.bitrate = s.Int(14);
    o.info.channels = static_cast<int>(s.Int(15));
    o.info.sample_rate = static_cast<int>(s.Int(16));
    o.info.video_codec = s.Text(17);
    o.info.audio_codec = s.Text(18);
    o.info.artist = s.Text(19);
    o.info.album = s.Text(20);
    o.info.date = s.Text(21);
    o.info.genre = s.Text(22);
    o.info.album_artist = s.Text(23);
    o.info.composer = s.Text(24);
    o.info.track = static_cast<int>(s.Int(25));
    o.info.disc = static_cast<int>(s.Int(26));
    o.art = s.Text(27);
    o.info.video_profile = static_cast<int>(s.Int(28));
    o.info.video_level = static_cast<int>(s.Int(29));
    o.info.audio_profile = static_cast<int>(s.Int(30));
    o.info.frame_rate_milli = static_cast<int>(s.Int(31));
    o.info.ts_packet_size = static_cast<int>(s.Int(32));
    return o;
}

// Builds the ORDER BY from fixed column names, so no text of the request enters the SQL. A
// descending title gives " ORDER BY o.title COLLATE NOCASE DESC, o.id". The id at the end settles
// ties; without it, equal rows could change places between pages and be shown twice or not at all.
std::string OrderBy(const std::vector<SortKey>& sort) {
    if (sort.empty()) {
        return kDefaultOrder;
    }
    std::string order = " ORDER BY ";
    for (const SortKey& key : sort) {
        const char* dir = key.ascending ? " ASC, " : " DESC, ";
        if (key.property == "dc:title") {
            order += std::string("o.title COLLATE NOCASE") + dir;
        } else if (key.property == "upnp:album") {
            order += std::string("o.album COLLATE NOCASE") + dir;
        } else if (key.property == "upnp:originalTrackNumber") {
            // The disc goes before the track, in the same direction, or the first tracks of all
            // discs would come together.
            order += std::string("o.disc") + dir + "o.track" + dir;
        } else {
            order += std::string("o.date_key") + dir;
        }
    }
    return order + "o.id";
}

std::string ColumnFor(const std::string& property) {
    // Only these column names can come out, whatever the property says; a name not matched above
    // the last line reads the artist column.
    if (property == "upnp:class") {
        return "o.class";
    }
    if (property == "dc:title") {
        return "o.title";
    }
    if (property == "upnp:album") {
        return "o.album";
    }
    if (property == "upnp:genre") {
        return "o.genre";
    }
    return "o.artist";  // dc:creator, upnp:artist
}

// ASCII letters only, as SQLite's lower() and NOCASE fold them.
std::string FoldCase(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The stored classes equal to `value`, with `derived` also those below it
// ("object.item" names "object.item.videoItem", not "object.itemX").
std::vector<std::string> StoredClassesOf(const std::string& value, bool derived) {
    std::string want = FoldCase(value);
    std::vector<std::string> classes;
    for (const char* stored : kStoredClasses) {
        std::string c = FoldCase(stored);
        if (c == want || (derived && c.size() > want.size() &&
                          c.compare(0, want.size(), want) == 0 && c[want.size()] == '.')) {
            // The stored spelling is returned, not the folded one: the class column is compared
            // exactly, so a folded name would match no row.
            classes.push_back(stored);
        }
    }
    return classes;
}

// "o.class IN (?, ...)" (or NOT IN) of `classes`, an index look-up.
std::string ClassCondition(const std::vector<std::string>& classes, bool in,
                           std::vector<std::string>& params) {
    // SQL constants stand in for an empty list: a class no row can have equals nothing and differs
    // from everything, so the condition is "0" for IN and "1" for NOT IN.
    if (classes.empty()) {
        return in ? "0" : "1";
    }
    std::string list;
    for (const std::string& c : classes) {
        list += list.empty() ? "?" : ", ?";
        params.push_back(c);
    }
    return std::string("o.class ") + (in ? "IN (" : "NOT IN (") + list + ")";
}

// The criteria as an SQL condition; every value goes into `params`. Class
// and equality relations are written so that the indexes serve them: a list
// of stored classes, and NOCASE, which folds what lower() folds.
std::string ConditionFor(const SearchNode& n, std::vector<std::string>& params) {
    if (n.kind == SearchNode::Kind::kAll) {
        return "1";
    }
    if (n.kind == SearchNode::Kind::kAnd || n.kind == SearchNode::Kind::kOr) {
        // Left before right: the placeholders are bound in text order.
        std::string left = ConditionFor(*n.left, params);
        std::string right = ConditionFor(*n.right, params);
        return "(" + left + (n.kind == SearchNode::Kind::kAnd ? " AND " : " OR ") + right + ")";
    }
    std::string col = ColumnFor(n.property);
    bool yes = n.value == "true";
    switch (n.op) {
        case SearchNode::Op::kExists:
            if (n.property == "@refID") {
                // Stored rows are the originals; AsListItem sets a reference only on the copies
                // handed out.
                return yes ? "0" : "1";  // no object here is a reference
            }
            // Both are filled in for every row, the title from the file name if the tag has none,
            // so they always exist.
            if (n.property == "upnp:class" || n.property == "dc:title") {
                return yes ? "1" : "0";
            }
            // Text columns are NOT NULL with '' as the default, so a missing tag is an empty
            // string and a test for NULL would find nothing.
            return yes ? "(" + col + " <> '')" : "(" + col + " = '')";
        case SearchNode::Op::kEquals:
        case SearchNode::Op::kNotEquals: {
            bool equal = n.op == SearchNode::Op::kEquals;
            if (n.property == "upnp:class") {
                return ClassCondition(StoredClassesOf(n.value, false), equal, params);
            }
            params.push_back(n.value);
            return col + (equal ? " = ? COLLATE NOCASE" : " <> ? COLLATE NOCASE");
        }
        case SearchNode::Op::kContains:
            params.push_back(n.value);
            // instr looks for the value as plain text; with LIKE, a '%' or '_' in it would act as
            // a wildcard.
            return "instr(lower(" + col + "), lower(?)) > 0";
        case SearchNode::Op::kDoesNotContain:
            params.push_back(n.value);
            return "instr(lower(" + col + "), lower(?)) = 0";
        case SearchNode::Op::kDerivedFrom:
            return ClassCondition(StoredClassesOf(n.value, true), true, params);
    }
    return "0";
}

// The view containers of the root, after the folder tree's children, and
// those of Music.
constexpr const char* kRootViewIds[] = {"music", "videos", "photos"};
// The order here is the order clients see, and ViewChildren uses start and count as positions in
// this table.
constexpr const char* kMusicViewIds[] = {"music.all", "music.artists", "music.albums",
                                         "music.genres"};
// RootViews indexes the table up to kRootViews and ChildCount adds that number to the root's
// total, so a mismatch would read past the end or announce a wrong count.
static_assert(sizeof kRootViewIds / sizeof kRootViewIds[0] == MediaIndex::kRootViews,
              "kRootViews counts kRootViewIds");
constexpr int64_t kMusicViews = sizeof kMusicViewIds / sizeof kMusicViewIds[0];
constexpr const char* kUnknownTitle = "Unknown";

const char* MediaCondition(ViewId::Media media) {
    // The class is written into the SQL instead of being bound, so a view's condition has no
    // placeholder besides the group's value. The literals must stay equal to the class constants
    // above.
    switch (media) {
        case ViewId::Media::kAudio:
            return "o.class = 'object.item.audioItem.musicTrack'";
        case ViewId::Media::kVideo:
            return "o.class = 'object.item.videoItem'";
        case ViewId::Media::kImage:
            break;
    }
    return "o.class = 'object.item.imageItem.photo'";
}

// The value a group's containers stand for; photos by the month of their
// date (the tag's, else the file's time).
const char* GroupExpression(ViewId::Group group) {
    // The text is used as it stands in SELECT, GROUP BY and WHERE. SQLite uses an index on an
    // expression only if the query has the same expression, so the artist case must be changed
    // together with by_class_artist.
    switch (group) {
        case ViewId::Group::kArtist:
            // A track tagged with its album's artist only is filed there,
            // as players show it, rather than under "Unknown".
            return "(CASE WHEN o.artist <> '' THEN o.artist ELSE o.album_artist END)";
        case ViewId::Group::kAlbum:
            return "o.album";
        case ViewId::Group::kGenre:
            return "o.genre";
        case ViewId::Group::kMonth:
            // A date_key of 1554076800 becomes "2019-04", the value a month's list is looked up
            // by.
            return "strftime('%Y-%m', o.date_key, 'unixepoch')";
        case ViewId::Group::kNone:
            break;
    }
    return "''";
}

// The items of a view list, or of the kind another view container shows.
std::string ViewCondition(const ViewId& view, std::vector<std::string>& params) {
    std::string where = std::string("WHERE ") + MediaCondition(view.media);
    // Adds the group's value for an item as well as for a list, so that ViewGet can check that an
    // item really belongs to the list its id names. At most one parameter is added, and it comes
    // before any the caller appends.
    if ((view.kind == ViewId::Kind::kList || view.kind == ViewId::Kind::kItem) &&
        view.group != ViewId::Group::kNone) {
        where += std::string(" AND ") + GroupExpression(view.group) + " = ?";
        params.push_back(view.name);
    }
    return where;
}

std::string ViewTitle(const ViewId& view, const std::string& id) {
    static const std::pair<const char*, const char*> kTitles[] = {
        {"music", "Music"},         {"music.all", "All"},       {"music.artists", "Artists"},
        {"music.albums", "Albums"}, {"music.genres", "Genres"}, {"videos", "Videos"},
        {"photos", "Photos"}};
    // Fixed containers are matched by id first; the rest are lists titled by their value. Tracks
    // without an artist are grouped under the empty value, which is shown as "Unknown".
    for (const auto& t : kTitles) {
        if (id == t.first) {
            return t.second;
        }
    }
    return view.name.empty() ? kUnknownTitle : view.name;
}

std::string ViewClass(const ViewId& view) {
    if (view.kind == ViewId::Kind::kList) {
        switch (view.group) {
            case ViewId::Group::kArtist:
                return "object.container.person.musicArtist";
            case ViewId::Group::kAlbum:
                return "object.container.album.musicAlbum";
            case ViewId::Group::kGenre:
                return "object.container.genre.musicGenre";
            case ViewId::Group::kMonth:
                return "object.container.album.photoAlbum";
            case ViewId::Group::kNone:
                break;
        }
    }
    return "object.container";
}

std::string ViewParent(const ViewId& view, const std::string& id) {
    // From the inside out: an item's parent is its list, a group list's parent is the container of
    // its group, and the root's views lie under "0". What remains, such as "music.all" or
    // "music.artists", belongs to "music".
    if (view.kind == ViewId::Kind::kItem) {
        return view.list;
    }
    if (view.kind == ViewId::Kind::kList && view.group != ViewId::Group::kNone) {
        return ViewId::GroupsId(view.group);
    }
    for (const char* root_view : kRootViewIds) {
        if (id == root_view) {
            return "0";
        }
    }
    return "music";
}

// A folder tree object as an item of the view list `list`.
void AsListItem(MediaObject& o, const std::string& list) {
    // The reference is taken before the id is overwritten. Object "42" in the list "music.all"
    // becomes "music.all/42" with the reference "42". Apply it once per object, as a second call
    // would nest the ids.
    o.ref_id = o.id;
    o.id = list + "/" + o.id;
    o.parent_id = list;
}

}  // namespace

MediaIndex::~MediaIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_close(db_);
}

bool MediaIndex::Open(const std::string& db_path, const std::string& media_root, std::string& error,
                      const std::string& art_folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before CreateSchema runs, which compares it with the root the index file was built for.
    root_ = media_root;
    art_.reset(new AlbumArt(art_folder, &cancel_));
    if (sqlite3_open_v2(db_path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. It carries the error text, so
        // the message is built before the handle is closed.
        error = std::string("cannot open index ") + db_path + ": " +
                (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // The index can always be rebuilt from the folder: favour speed.
    SqliteExec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // The file stays in the kernel's page cache; a small cache of our own keeps
    // the resident size down on a phone.
    SqliteExec(db_, "PRAGMA cache_size=-512;");
    return CreateSchema(error);
}

// Reuses the index only if both the layout version and the media root match the stored ones;
// otherwise the tables are dropped and made anew. In an empty file the meta table is missing, the
// queries fail and the index counts as fresh.
bool MediaIndex::CreateSchema(std::string& error) {
    bool fresh = true;
    {
        SqliteStatement q(db_, "SELECT value FROM meta WHERE key = 'schema'");
        SqliteStatement r(db_, "SELECT value FROM meta WHERE key = 'root'");
        if (q.Ok() && q.Step() && q.Int(0) == kSchemaVersion && r.Ok() && r.Step() &&
            r.Text(0) == root_) {
            fresh = false;
        }
    }
    if (fresh) {
        SqliteExec(db_,
                   "DROP TABLE IF EXISTS objects; DROP TABLE IF EXISTS meta; DROP TABLE IF EXISTS "
                   "playlist_entries;");
    }
    // AUTOINCREMENT keeps ids of deleted rows from being given out again, so an id a client still
    // remembers does not turn into another object. The unique path is what the upsert's ON
    // CONFLICT relies on, and by_parent has the columns of kDefaultOrder in the same order, so a
    // folder is listed without sorting.
    const char* schema =
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value);"
        "CREATE TABLE IF NOT EXISTS objects("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
        " container INTEGER NOT NULL, path TEXT NOT NULL UNIQUE, title TEXT NOT NULL,"
        " class TEXT NOT NULL, mime TEXT NOT NULL DEFAULT '', subtitle TEXT NOT NULL DEFAULT '',"
        " size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,"
        " update_id INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0,"
        " width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0,"
        " bitrate INTEGER NOT NULL DEFAULT 0, channels INTEGER NOT NULL DEFAULT 0,"
        " sample_rate INTEGER NOT NULL DEFAULT 0, video_codec TEXT NOT NULL DEFAULT '',"
        " audio_codec TEXT NOT NULL DEFAULT '', artist TEXT NOT NULL DEFAULT '',"
        " album TEXT NOT NULL DEFAULT '', date TEXT NOT NULL DEFAULT '',"
        " genre TEXT NOT NULL DEFAULT '', album_artist TEXT NOT NULL DEFAULT '',"
        " composer TEXT NOT NULL DEFAULT '', track INTEGER NOT NULL DEFAULT 0,"
        " disc INTEGER NOT NULL DEFAULT 0, art TEXT NOT NULL DEFAULT '',"
        " cover TEXT NOT NULL DEFAULT '', video_profile INTEGER NOT NULL DEFAULT -99,"
        " video_level INTEGER NOT NULL DEFAULT 0, audio_profile INTEGER NOT NULL DEFAULT -99,"
        " frame_rate_milli INTEGER NOT NULL DEFAULT 0, ts_packet_size INTEGER NOT NULL DEFAULT 0,"
        " date_key INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX IF NOT EXISTS by_parent ON objects(parent, container DESC,"
        " album COLLATE NOCASE, disc, track, title COLLATE NOCASE, id);"
        "CREATE TABLE IF NOT EXISTS playlist_entries(playlist INTEGER NOT NULL,"
        " position INTEGER NOT NULL, path TEXT NOT NULL, PRIMARY KEY(playlist, position));";
    if (!SqliteExec(db_, schema) || (!fresh && !SqliteExec(db_, kQueryIndexes))) {
        error = std::string("cannot create the index tables: ") + sqlite3_errmsg(db_);
        return false;
    }
    // False after a rebuild; Scan then makes the query indexes once the rows are in.
    query_indexes_ = !fresh;
    if (fresh) {
        // The parent -1 belongs to no row, so the root is not counted or listed as a child of any
        // container, itself included.
        SqliteStatement root(db_,
                             "INSERT OR IGNORE INTO objects(id, parent, container, path, title, "
                             "class) VALUES(0, -1, 1, '/', 'root', ?)");
        root.Bind(1, std::string(kContainerClass));
        SqliteStatement schema_row(db_, "INSERT OR REPLACE INTO meta VALUES('schema', ?)");
        schema_row.Bind(1, kSchemaVersion);
        SqliteStatement root_row(db_, "INSERT OR REPLACE INTO meta VALUES('root', ?)");
        root_row.Bind(1, root_);
        if (!root.Run() || !schema_row.Run() || !root_row.Run()) {
            error = std::string("cannot initialise the index: ") + sqlite3_errmsg(db_);
            return false;
        }
    }
    SqliteStatement id(db_, "SELECT value FROM meta WHERE key = 'system_update_id'");
    // The counter continues from the stored value after a restart. It starts at 0 when the row is
    // missing, as in a new index.
    system_update_id_ = id.Step() ? static_cast<uint32_t>(id.Int(0)) : 0;
    return true;
}

// Brings the whole index in line with the folder, then prunes the thumbnails. writer_mutex_ is
// taken before mutex_, here and in Refresh; the opposite order anywhere could deadlock. The
// scanning_ flag makes the shared sync methods report progress, which a Refresh does not.
ScanStats MediaIndex::Scan() {
    std::lock_guard<std::mutex> writer(writer_mutex_);
    ScanStats stats;
    scanning_ = true;
    SyncTree("/", 0, stats);
    scanning_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // If making the indexes fails, the flag stays false and the next scan tries again. This
        // also runs after an interrupted scan, so queries on the rows stored so far are served by
        // them.
        if (!query_indexes_) {
            query_indexes_ = SqliteExec(db_, kQueryIndexes);
        }
    }
    if (stats.interrupted) {
        return stats;  // thumbnails of the files not read yet are still wanted
    }
    std::set<std::string> used;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SqliteStatement q(db_, "SELECT DISTINCT art FROM objects WHERE art <> ''");
        // Collected under mutex_, but the files are deleted after it is released so that readers
        // need not wait. writer_mutex_ is still held, so no other scan or refresh can store new
        // art in between.
        while (q.Step()) {
            used.insert(q.Text(0));
        }
    }
    // Thumbnails of files changed or gone since: the folder holds no more
    // than the index uses after each whole scan.
    art_->Prune(used);
    return stats;
}

// Brings one path up to date after a change, whatever the change was: the file system is asked
// what is there now, and the rows are removed, synced as a folder or synced as a file accordingly.
// The root itself is left to Scan.
void MediaIndex::Refresh(const std::string& request_path) {
    if (request_path.empty() || request_path[0] != '/' || request_path == "/") {
        return;
    }
    std::lock_guard<std::mutex> writer(writer_mutex_);
    ScanStats stats;
    std::string name = NameOf(request_path);
    struct stat st;
    bool exists = ::lstat((root_ + request_path).c_str(), &st) == 0;
    if (!exists || name.empty() || name[0] == '.') {
        std::lock_guard<std::mutex> lock(mutex_);
        RemoveTree(request_path);
    } else if (S_ISDIR(st.st_mode)) {
        int depth = DepthOf(request_path);
        if (depth <= kMaxDepth) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Makes the row even for an empty folder, for which SyncTree would find no file to
                // store.
                EnsureContainer(request_path, st.st_mtime);
            }
            SyncTree(request_path, depth, stats);
        }
    } else {
        SyncFile(request_path, stats);
    }
    // Runs after a removal too: the video's own size and time do not change with its subtitle, so
    // nothing else would correct the stored subtitle path.
    if (IsSubtitleName(name)) {
        ResyncVideosOf(request_path, stats);
    }
    if (AlbumArt::CoverRank(name) > 0 && DepthOf(request_path) <= kMaxDepth + 1) {
        // The music beside it gets (or loses) its art.
        std::string dir = ParentOf(request_path);
        // Not recursive, as a cover counts only for its own folder. The cover's new signature no
        // longer matches that of the music rows, which makes SyncTree read them again.
        SyncTree(dir, DepthOf(dir), stats, false);
    }
}

// Syncs one folder in fixed steps: list it, compare each file with its row, delete the rows that
// nothing on disk stands for, probe and store the rest, then go into the subfolders. `kept`
// gathers the names whose rows survive. The caller must not hold mutex_, which is taken here for
// short stretches.
void MediaIndex::SyncTree(const std::string& dir, int depth, ScanStats& stats, bool recurse) {
    if (interrupted_) {
        stats.interrupted = true;
        return;
    }
    std::vector<FolderEntry> entries = ListFolder(dir == "/" ? root_ : root_ + dir);
    std::set<std::string> names;
    for (const FolderEntry& e : entries) {
        names.insert(e.name);
    }
    Cover cover = CoverOf(entries, dir);
    std::map<std::string, Known> known;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        known = KnownChildren(dir);
    }
    std::vector<Candidate> candidates;
    std::vector<std::string> subdirs;
    std::set<std::string> kept;
    for (const FolderEntry& e : entries) {
        std::string path = Join(dir, e.name);
        auto it = known.find(e.name);
        if (e.dir) {
            if (depth < kMaxDepth) {
                subdirs.push_back(path);
                // Kept only if the row is a container as well: a file replaced by a folder of the
                // same name loses its old row. A folder below the depth limit is never kept, so
                // rows it may have are removed.
                if (it != known.end() && it->second.container) {
                    kept.insert(e.name);
                }
            }
            continue;
        }
        std::string mime = IndexedMime(e.name);
        if (!IsListed(e.name, mime)) {
            // The name is not added to `kept`, so a row the file may have had is deleted below.
            continue;
        }
        ++stats.found;
        Candidate c;
        c.path = path;
        c.mime = mime;
        c.size = e.size;
        c.mtime = e.mtime;
        if (mime.compare(0, 6, "video/") == 0) {
            c.subtitle = SubtitleFor(
                path, [&](const std::string& p) { return names.count(NameOf(p)) != 0; });
        }
        if (IsAudio(mime)) {
            c.cover_path = cover.path;
            c.cover = cover.signature;
        }
        // Four things must match, as each can change alone. Adding a cover to a folder of 12
        // tracks leaves their sizes and times as they were, yet the signature differs and all 12
        // are read again.
        if (it != known.end() && !it->second.container && it->second.size == c.size &&
            it->second.mtime == c.mtime && it->second.subtitle == c.subtitle &&
            it->second.cover == c.cover) {
            ++stats.unchanged;
            kept.insert(e.name);
            continue;
        }
        if (it != known.end() && !it->second.container) {
            kept.insert(e.name);  // updated in place: the id stays
        }
        candidates.push_back(std::move(c));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One transaction for all removals: without it each statement would be committed on its
        // own, which is far slower when a large folder is gone.
        SqliteExec(db_, "BEGIN");
        for (const auto& k : known) {
            if (kept.count(k.first) == 0) {
                stats.removed += RemoveTree(Join(dir, k.first));
            }
        }
        SqliteExec(db_, "COMMIT");
    }
    // Called with mutex_ released: Store locks it again, and a std::mutex locked twice by one
    // thread deadlocks. It also lets readers in while files are probed.
    ProbeAndStore(candidates, stats);
    if (scanning_ && progress_ && !stats.interrupted) {
        progress_(stats);
    }
    if (!recurse) {
        return;
    }
    // Subfolders come after this folder's files are stored, so the index fills from the top down.
    // The container row is made before going in, with time 0 if the folder has vanished since it
    // was listed.
    for (const std::string& sub : subdirs) {
        if (interrupted_) {
            stats.interrupted = true;
            return;
        }
        struct stat st;
        int64_t mtime = ::lstat((root_ + sub).c_str(), &st) == 0 ? st.st_mtime : 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            EnsureContainer(sub, mtime);
        }
        SyncTree(sub, depth + 1, stats);
    }
}

// Reads one file again without comparing it with its row, since the caller already knows that
// something changed. A path that is gone, is no regular file, is not listed or lies too deep only
// has its rows removed.
void MediaIndex::SyncFile(const std::string& path, ScanStats& stats) {
    struct stat st;
    std::string mime = IndexedMime(NameOf(path));
    if (::lstat((root_ + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !IsListed(NameOf(path), mime) || DepthOf(path) > kMaxDepth + 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        RemoveTree(path);
        return;
    }
    std::vector<Candidate> one(1);
    Candidate& c = one[0];
    c.path = path;
    c.mime = mime;
    c.size = st.st_size;
    c.mtime = st.st_mtime;
    if (mime.compare(0, 6, "video/") == 0) {
        // With no listing at hand, each possible subtitle is looked up on disk; links do not
        // count, as in ListFolder.
        c.subtitle = SubtitleFor(path, [&](const std::string& p) {
            struct stat s;
            return ::lstat((root_ + p).c_str(), &s) == 0 && S_ISREG(s.st_mode);
        });
    }
    if (IsAudio(mime)) {
        std::string dir = ParentOf(path);
        Cover cover = CoverOf(ListFolder(dir == "/" ? root_ : root_ + dir), dir);
        c.cover_path = cover.path;
        c.cover = cover.signature;
    }
    ProbeAndStore(one, stats);
}

void MediaIndex::ResyncVideosOf(const std::string& subtitle_path, ScanStats& stats) {
    // Finds the videos a subtitle belongs to by their common stem. "/a/clip.srt" gives "/a/clip.",
    // which matches "/a/clip.mp4" and also "/a/clip.2.mkv"; the test for a further dot below drops
    // the latter.
    std::string stem = StemOf(subtitle_path) + ".";
    std::vector<std::string> videos;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SqliteStatement q(db_,
                          "SELECT path FROM objects WHERE container = 0 AND substr(path, 1, "
                          "length(?1)) = ?1 AND mime LIKE 'video/%'");
        q.Bind(1, stem);
        while (q.Step()) {
            std::string path = q.Text(0);
            if (path.find('.', stem.size()) == std::string::npos) {
                videos.push_back(path);
            }
        }
    }
    // The paths are collected first because SyncFile takes mutex_ itself and could not run inside
    // the query's block.
    for (const std::string& v : videos) {
        SyncFile(v, stats);
    }
}

void MediaIndex::ProbeAndStore(std::vector<Candidate>& candidates, ScanStats& stats) {
    if (candidates.empty()) {
        return;
    }
    // The probe threads work through the whole folder while this thread
    // stores each batch as soon as its files are read: the helpers are not
    // left idle while a batch is written.
    size_t threads = std::min<size_t>(kProbeThreads, candidates.size());
    size_t run = RunLength(candidates.size(), threads);
    // Rounded up, so a shorter last run is counted: 10 files in runs of 4 make 3 runs.
    size_t runs = (candidates.size() + run - 1) / run;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    std::vector<bool> done(runs, false);  // guarded by done_mutex
    size_t stored = 0;                    // guarded by done_mutex
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter gives each run to exactly one thread, so no two threads write to the
        // same candidate.
        for (size_t r = next++; r < runs; r = next++) {
            {
                std::unique_lock<std::mutex> lock(done_mutex);
                // Holds a thread back until its run starts within kProbeAhead files of what is
                // stored, which bounds the pictures and tags kept in memory. As long as
                // kProbeAhead is at least kStoreBatch, the runs the storing loop waits for are
                // always let through; with a smaller window the two sides could wait for each
                // other.
                done_changed.wait(lock, [&] { return r * run < stored + kProbeAhead; });
            }
            if (!interrupted_) {
                ProbeRun(candidates.data() + r * run,
                         candidates.data() + std::min(candidates.size(), (r + 1) * run));
            }
            {
                std::lock_guard<std::mutex> lock(done_mutex);
                // Marked even if the run was skipped because of an interruption, as the storing
                // thread may be waiting for it.
                done[r] = true;
            }
            done_changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i) {
        pool.emplace_back(work);
    }
    for (size_t at = 0; at < candidates.size(); at += kStoreBatch) {
        if (interrupted_) {
            stats.interrupted = true;
            break;
        }
        size_t end = std::min(candidates.size(), at + kStoreBatch);
        {
            // Bounded by the helpers' own answer time (ProbeHelperPool).
            std::unique_lock<std::mutex> lock(done_mutex);
            done_changed.wait(lock, [&] {
                // Batches and runs need not line up, so every run that touches the batch is
                // awaited: with runs of 8, files 10 to 29 need runs 1 to 3.
                for (size_t r = at / run; r <= (end - 1) / run; ++r) {
                    if (!done[r]) {
                        return false;
                    }
                }
                return true;
            });
        }
        Count(candidates.data() + at, candidates.data() + end, stats);
        Store(candidates.data() + at, candidates.data() + end);
        // Stored: what was read of them is let go now, not with the folder.
        for (size_t i = at; i < end; ++i) {
            // Moved out rather than erased: the vector must keep its size and place, since the
            // threads hold pointers into it.
            Candidate gone = std::move(candidates[i]);
        }
        {
            std::lock_guard<std::mutex> lock(done_mutex);
            stored = end;
        }
        done_changed.notify_all();
        // The last batch is left out because SyncTree reports once more when the folder is done.
        if (scanning_ && progress_ && end < candidates.size()) {
            progress_(stats);
        }
    }
    {
        // Interrupted: the threads pass over what is left without reading it.
        std::lock_guard<std::mutex> lock(done_mutex);
        // Lifts the window for threads still waiting in it; without this the joins below would
        // never return after an interruption.
        stored = candidates.size();
    }
    done_changed.notify_all();
    // The threads use this call's local variables by reference, so all of them must have ended
    // before it returns.
    for (std::thread& t : pool) {
        t.join();
    }
}

// The share of each thread, rounded up and limited to kMaxPipeline: 10 files on 4 threads make
// runs of 3 if the limit allows it, and 3 files on 3 threads runs of 1. `threads` must not be 0;
// ProbeAndStore returns early on an empty list.
size_t MediaIndex::RunLength(size_t files, size_t threads) {
    // Each thread hands its helper a run of files at once, but no thread
    // takes so many that another is left without.
    return std::max<size_t>(
        1, std::min(ProbeHelperPool::kMaxPipeline, (files + threads - 1) / threads));
}

// Fills in the candidates of one run in place. It runs on several threads at once, each on its own
// slice, and does not touch the database, so it needs no lock.
void MediaIndex::ProbeRun(Candidate* first, Candidate* end) const {
    std::vector<MediaProbe::File> files;
    std::vector<Candidate*> of;  // the candidate of each file
    for (Candidate* it = first; it != end; ++it) {
        Candidate& c = *it;
        if (c.mime == kPlaylistMime) {
            // Playlists are read right here and need no helper. They count as readable even if no
            // entry was found.
            c.entries = PlaylistFile::Parse(ReadPlaylist(root_ + c.path), c.path, root_);
            c.readable = true;
            c.probed = true;
            continue;
        }
        files.emplace_back();
        files.back().path = root_ + c.path;
        files.back().want_picture = IsAudio(c.mime);
        // Since playlists are skipped, positions in `files` differ from those in the run: for a
        // playlist followed by a song and a photo, files[0] is the song. This list leads back to
        // the candidate.
        of.push_back(&c);
    }
    MediaProbe::ProbeMany(files, &cancel_);
    for (size_t j = 0; j < files.size(); ++j) {
        Candidate& c = *of[j];
        if (files[j].result == MediaProbe::Result::kCancelled) {
            continue;  // left for the next scan
        }
        c.readable = files[j].result == MediaProbe::Result::kRead;
        c.info = files[j].info;
        // The file's own picture first, then the folder's cover; a photo
        // is its own thumbnail's source, a video one of its frames.
        c.art = art_->FromPicture(files[j].picture);
        if (c.art.empty() && !c.cover_path.empty()) {
            c.art = art_->FromFile(root_ + c.cover_path, c.cover);
        }
        // Path, size and time, as in a cover's signature: a file that changes gets a new thumbnail
        // name and does not find the old picture.
        std::string signature =
            c.path + "\n" + std::to_string(c.size) + "\n" + std::to_string(c.mtime);
        // A file the helper could not read is not sent to it a second time for a thumbnail.
        if (c.art.empty() && c.readable && IsImage(c.mime)) {
            c.art = art_->FromFile(root_ + c.path, signature);
        } else if (c.art.empty() && c.readable && IsVideo(c.mime)) {
            c.art = art_->FromVideo(root_ + c.path, signature);
        }
        // Art cut short by Interrupt would be missing for good (the file
        // is unchanged next time): the next scan reads it again.
        c.probed = !(interrupted_ && c.art.empty());
    }
}

// A candidate that was not probed marks the scan as interrupted, which keeps Scan from pruning
// thumbnails that may still be needed.
void MediaIndex::Count(const Candidate* first, const Candidate* end, ScanStats& stats) {
    for (const Candidate* c = first; c != end; ++c) {
        if (!c->probed) {
            stats.interrupted = true;
        } else {
            ++(c->readable ? stats.probed : stats.unreadable);
        }
    }
}

void MediaIndex::Store(const Candidate* first, const Candidate* end) {
    if (first == end) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteExec(db_, "BEGIN");
    {
        // Prepared once a batch: compiling it (a program for every index)
        // costs more than running it.
        SqliteStatement up(db_, kUpsertFile);
        for (const Candidate* c = first; c != end; ++c) {
            // Candidates not probed leave the table as it was: a new file still has no row and a
            // changed one its old size or time, so the next scan sees the difference and reads
            // them.
            if (c->probed) {
                UpsertFile(*c, up);
            }
        }
    }
    SqliteExec(db_, "COMMIT");
}

// The rows directly below `dir`, keyed by bare name to match the entries of a folder listing. An
// unknown folder gives an empty map, so everything in it counts as new. mutex_ must be held.
std::map<std::string, MediaIndex::Known> MediaIndex::KnownChildren(const std::string& dir) {
    std::map<std::string, Known> known;
    SqliteStatement q(db_,
                      "SELECT c.id, c.container, c.size, c.mtime, c.subtitle, c.path, c.cover FROM "
                      "objects "
                      "c JOIN objects p ON c.parent = p.id WHERE p.path = ?");
    q.Bind(1, dir);
    while (q.Step()) {
        Known k;
        k.id = q.Int(0);
        k.container = q.Int(1) != 0;
        k.size = q.Int(2);
        k.mtime = q.Int(3);
        k.subtitle = q.Text(4);
        k.cover = q.Text(6);
        known[NameOf(q.Text(5))] = k;
    }
    return known;
}

// Leaves `id` and `container` untouched when the path has no row, so callers set them beforehand.
bool MediaIndex::FindId(const std::string& path, int64_t& id, bool& container) {
    SqliteStatement q(db_, "SELECT id, container FROM objects WHERE path = ?");
    q.Bind(1, path);
    if (!q.Step()) {
        return false;
    }
    id = q.Int(0);
    container = q.Int(1) != 0;
    return true;
}

int64_t MediaIndex::EnsureContainer(const std::string& path, int64_t mtime) {
    int64_t id = 0;
    bool container = false;
    // An existing container keeps its row and its time; `mtime` is used only for a new one.
    // Missing folders above are made first by recursion, with time 0: for "/a/b" with neither
    // known, "/a" is inserted before "/a/b".
    if (FindId(path, id, container)) {
        if (container) {
            return id;
        }
        RemoveTree(path);  // was a file, is a folder now
    }
    if (path == "/") {
        return kRootId;
    }
    int64_t parent = EnsureContainer(ParentOf(path), 0);
    SqliteStatement ins(db_,
                        "INSERT INTO objects(parent, container, path, title, class, mtime) "
                        "VALUES(?, 1, ?, ?, ?, ?)");
    ins.Bind(1, parent).Bind(2, path).Bind(3, NameOf(path)).Bind(4, std::string(kContainerClass));
    ins.Bind(5, mtime);
    if (!ins.Run()) {
        return kRootId;
    }
    MarkChanged(parent);
    return sqlite3_last_insert_rowid(db_);
}

// Writes one probed file through the prepared statement `up`, which Store shares among a batch.
// mutex_ must be held. A folder row at the same path is removed first with all below it, as the
// upsert would otherwise update it in place and leave it a container.
void MediaIndex::UpsertFile(const Candidate& c, SqliteStatement& up) {
    int64_t id = 0;
    bool container = false;
    if (FindId(c.path, id, container) && container) {
        RemoveTree(c.path);
    }
    int64_t parent = EnsureContainer(ParentOf(c.path), 0);
    std::string title = c.info.title;
    // A title that is empty or only blanks falls back to the file name without its ending:
    // "song.mp3" gives "song".
    if (title.find_first_not_of(" \t") == std::string::npos) {
        std::string name = NameOf(c.path);
        std::string::size_type dot = name.rfind('.');
        title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }
    // The statement still holds the values of the previous file; each numbered parameter of
    // kUpsertFile is bound again below, and the numbers must follow its column list.
    up.Reset();
    up.Bind(1, parent).Bind(2, c.path).Bind(3, title).Bind(4, ClassFor(c.mime)).Bind(5, c.mime);
    up.Bind(6, c.subtitle).Bind(7, c.size).Bind(8, c.mtime).Bind(9, c.info.duration_ms);
    up.Bind(10, static_cast<int64_t>(c.info.width)).Bind(11, static_cast<int64_t>(c.info.height));
    up.Bind(12, c.info.bitrate).Bind(13, static_cast<int64_t>(c.info.channels));
    up.Bind(14, static_cast<int64_t>(c.info.sample_rate)).Bind(15, c.info.video_codec);
    up.Bind(16, c.info.audio_codec).Bind(17, c.info.artist).Bind(18, c.info.album);
    up.Bind(19, c.info.date).Bind(20, c.info.genre).Bind(21, c.info.album_artist);
    up.Bind(22, c.info.composer).Bind(23, static_cast<int64_t>(c.info.track));
    up.Bind(24, static_cast<int64_t>(c.info.disc)).Bind(25, c.art).Bind(26, c.cover);
    up.Bind(27, static_cast<int64_t>(c.info.video_profile));
    up.Bind(28, static_cast<int64_t>(c.info.video_level));
    up.Bind(29, static_cast<int64_t>(c.info.audio_profile));
    up.Bind(30, static_cast<int64_t>(c.info.frame_rate_milli));
    up.Bind(31, static_cast<int64_t>(c.info.ts_packet_size));
    up.Bind(32, DateKey(c.info.date, c.mtime));
    if (!up.Run()) {
        return;
    }
    MarkChanged(parent);
    // The id is looked up after the upsert, as a new playlist has none before. The entries are
    // replaced as a whole, with positions counted from 0, so none of an earlier version stay
    // behind.
    if (c.mime == kPlaylistMime && FindId(c.path, id, container)) {
        SqliteStatement clear(db_, "DELETE FROM playlist_entries WHERE playlist = ?");
        clear.Bind(1, id).Run();
        SqliteStatement add(db_, "INSERT INTO playlist_entries VALUES(?, ?, ?)");
        for (size_t i = 0; i < c.entries.size(); ++i) {
            add.Reset();
            add.Bind(1, id).Bind(2, static_cast<int64_t>(i)).Bind(3, c.entries[i]).Run();
        }
    }
}

// Removes a path and everything below it and returns the number of rows. It serves files too,
// which simply have nothing below. The root is never removed, and an unknown path gives 0. mutex_
// must be held.
int MediaIndex::RemoveTree(const std::string& path) {
    int64_t id = 0;
    bool container = false;
    if (path == "/" || !FindId(path, id, container)) {
        return 0;
    }
    SqliteStatement parent(db_, "SELECT parent FROM objects WHERE id = ?");
    parent.Bind(1, id);
    int64_t parent_id = parent.Step() ? parent.Int(0) : kRootId;
    SqliteStatement entries(
        db_,
        "DELETE FROM playlist_entries WHERE playlist IN (SELECT id FROM objects "
        "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')");
    // Playlist entries go first, since the subquery finds their playlists through the object rows
    // deleted next. Comparing with substr keeps '%' and '_' in names literal, and the added slash
    // spares "/ab" when "/a" goes.
    entries.Bind(1, path).Run();
    SqliteStatement del(db_,
                        "DELETE FROM objects WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = "
                        "?1 || '/'");
    del.Bind(1, path);
    if (!del.Run()) {
        return 0;
    }
    // Read before MarkChanged, whose own statements would replace SQLite's count of changed rows.
    int removed = sqlite3_changes(db_);
    MarkChanged(parent_id);
    pending_.erase(id);
    return removed;
}

// Records a change to a container's children. The caches are emptied whole, as one file can alter
// folder, view and search counts alike. Both the container's counter and the system-wide one go
// up, and the new container value waits in pending_ for TakeContainerUpdates. mutex_ must be held.
void MediaIndex::MarkChanged(int64_t container_id) {
    child_counts_.clear();
    view_counts_.clear();
    search_totals_.clear();
    // The counter wraps within 32 bits: 4294967295 is followed by 0, so it fits the uint32_t it is
    // read into.
    SqliteStatement bump(db_,
                         "UPDATE objects SET update_id = (update_id + 1) % 4294967296 WHERE id = "
                         "? RETURNING update_id");
    bump.Bind(1, container_id);
    if (bump.Step()) {
        pending_[container_id] = static_cast<uint32_t>(bump.Int(0));
    }
    // A statement with RETURNING is finished only once it has been stepped past its row.
    bump.Run();
    ++system_update_id_;
    SqliteStatement store(db_, "INSERT OR REPLACE INTO meta VALUES('system_update_id', ?)");
    store.Bind(1, static_cast<int64_t>(system_update_id_));
    store.Run();
}

// Runs a query for objects and fills in the child counts. All strings are bound before all
// numbers, so the SQL must have its text placeholders first and those for ids, limit and offset
// last. A false result means that the query failed; no rows is still true.
bool MediaIndex::Select(const std::string& where_order, const std::vector<std::string>& params,
                        const std::vector<int64_t>& numbers, std::vector<MediaObject>& out) const {
    SqliteStatement q(db_, std::string(kColumns) + where_order);
    int i = 1;
    for (const std::string& p : params) {
        q.Bind(i++, p);
    }
    for (int64_t n : numbers) {
        q.Bind(i++, n);
    }
    while (q.Step()) {
        out.push_back(RowToObject(q));
    }
    // Counted only after the rows are read, and before AsListItem rewrites the ids, which must
    // still be plain numbers here.
    for (MediaObject& o : out) {
        if (o.container) {
            int64_t id = std::stoll(o.id);
            o.child_count =
                static_cast<int>(o.upnp_class == kPlaylistClass ? EntryCount(id) : ChildCount(id));
        }
    }
    return !q.Failed();
}

// The number of distinct indexed items a playlist names; entries without a row are not counted, so
// the total agrees with what Children lists. It shares child_counts_ with ChildCount, which works
// because both are keyed by object id.
int64_t MediaIndex::EntryCount(int64_t playlist) const {
    auto it = child_counts_.find(playlist);
    if (it != child_counts_.end()) {
        return it->second;
    }
    int64_t n = Count(std::string(kEntryJoin) + "WHERE o.container = 0", {}, {playlist});
    child_counts_[playlist] = n;
    return n;
}

bool MediaIndex::IsPlaylist(int64_t id) const {
    SqliteStatement q(db_, "SELECT class FROM objects WHERE id = ?");
    q.Bind(1, id);
    return q.Step() && q.Text(0) == kPlaylistClass;
}

int64_t MediaIndex::ChildCount(int64_t container_id) const {
    auto it = child_counts_.find(container_id);
    if (it != child_counts_.end()) {
        return it->second;
    }
    int64_t n = Count("WHERE o.parent = ?", {}, {container_id});
    // The root also shows the views: with 5 entries of its own in the folder tree its count is 8.
    if (container_id == kRootId) {
        n += kRootViews;
    }
    child_counts_[container_id] = n;
    return n;
}

int64_t MediaIndex::Count(const std::string& where, const std::vector<std::string>& params,
                          const std::vector<int64_t>& numbers) const {
    SqliteStatement q(db_, "SELECT COUNT(*) FROM objects o " + where);
    int i = 1;
    for (const std::string& p : params) {
        q.Bind(i++, p);
    }
    for (int64_t n : numbers) {
        q.Bind(i++, n);
    }
    // A query that fails counts as 0.
    return q.Step() ? q.Int(0) : 0;
}

// An id is either a plain number for a row or a view id that ViewId can parse; anything else is
// refused before the lock is taken.
bool MediaIndex::Get(const std::string& id, MediaObject& out) const {
    int64_t n = 0;
    ViewId view;
    if (!ViewId::ParseTreeId(id, n)) {
        if (!ViewId::Parse(id, view)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return ViewGet(view, id, out);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MediaObject> rows;
    if (!Select("WHERE o.id = ?", {}, {n}, rows) || rows.empty()) {
        return false;
    }
    out = rows[0];
    return true;
}

bool MediaIndex::GetByPath(const std::string& request_path, MediaObject& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MediaObject> rows;
    if (!Select("WHERE o.path = ?", {request_path}, {}, rows) || rows.empty()) {
        return false;
    }
    out = rows[0];
    return true;
}

// One page of a container's children and the total. A count of 0 means no limit, which becomes
// LIMIT -1, as SQLite reads a negative limit as none. Total and page are taken under one lock, so
// they describe the same state of the index.
bool MediaIndex::Children(const std::string& id, const std::vector<SortKey>& sort, int64_t start,
                          int64_t count, std::vector<MediaObject>& out, int64_t& total) const {
    out.clear();
    int64_t n = 0;
    ViewId view;
    if (!ViewId::ParseTreeId(id, n)) {
        if (!ViewId::Parse(id, view)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return ViewChildren(view, id, sort, start, count, out, total);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (n != kRootId && IsPlaylist(n)) {
        total = EntryCount(n);
        // Without a sort the playlist's own order holds. Items are given ids below the playlist,
        // so the same song keeps its own id in its folder.
        if (!Select(std::string(kEntryJoin) + "WHERE o.container = 0" +
                        (sort.empty() ? std::string(kEntryOrder) : OrderBy(sort)) +
                        " LIMIT ? OFFSET ?",
                    {}, {n, count > 0 ? count : -1, start}, out)) {
            return false;
        }
        for (MediaObject& o : out) {
            AsListItem(o, id);
        }
        return true;
    }
    total = ChildCount(n);
    // Positions past the folder tree belong to the views. With 5 entries, start 4 and count 3, the
    // query returns one row and RootViews adds two from position 0; with start 6 the query is
    // skipped and the views begin at position 1.
    int64_t folders = n == kRootId ? total - kRootViews : total;
    if (start < folders && !Select("WHERE o.parent = ?" + OrderBy(sort) + " LIMIT ? OFFSET ?", {},
                                   {n, count > 0 ? count : -1, start}, out)) {
        return false;
    }
    // A page that is already full must not get here: the count left over would be 0, which
    // RootViews takes as no limit.
    if (n == kRootId && (count == 0 || static_cast<int64_t>(out.size()) < count)) {
        // The views follow the folder tree whatever the sort: their places stay.
        RootViews(std::max<int64_t>(0, start - folders),
                  count == 0 ? 0 : count - static_cast<int64_t>(out.size()), out);
    }
    return true;
}

void MediaIndex::RootViews(int64_t start, int64_t count, std::vector<MediaObject>& out) const {
    for (int64_t i = start, added = 0; i < kRootViews && (count == 0 || added < count);
         ++i, ++added) {
        out.push_back(ViewContainer(kRootViewIds[i]));
    }
}

MediaObject MediaIndex::ViewContainer(const std::string& id) const {
    ViewId view;
    // The result is not checked, so `id` must be one of the fixed ids above or one the caller has
    // already parsed.
    ViewId::Parse(id, view);
    MediaObject o;
    o.id = id;
    o.parent_id = ViewParent(view, id);
    o.container = true;
    o.title = ViewTitle(view, id);
    o.upnp_class = ViewClass(view);
    // Views have no counter of their own, so the system-wide one stands in and changes with every
    // change to the index.
    o.update_id = system_update_id_;
    o.child_count = static_cast<int>(ViewChildCount(view, id));
    return o;
}

int64_t MediaIndex::ViewChildCount(const ViewId& view, const std::string& id) const {
    // Cached by id until MarkChanged empties the map, so browsing a page of views does not count
    // them anew each time.
    auto it = view_counts_.find(id);
    if (it != view_counts_.end()) {
        return it->second;
    }
    int64_t n = CountViewChildren(view);
    // Kept only for ids that exist: a peer naming made-up artists grows
    // nothing; the rest are bounded by the index.
    if (n > 0 || view.group == ViewId::Group::kNone || view.kind == ViewId::Kind::kGroups) {
        view_counts_[id] = n;
    }
    return n;
}

int64_t MediaIndex::CountViewChildren(const ViewId& view) const {
    std::vector<std::string> params;
    std::string where = ViewCondition(view, params);
    // The top view has its fixed children, a group view one for each distinct value, a list one
    // for each item. Items and entries have none.
    switch (view.kind) {
        case ViewId::Kind::kTop:
            return kMusicViews;
        case ViewId::Kind::kGroups: {
            // Values that differ only in case are counted apart, as ViewChildren groups them, so
            // the total agrees with the pages.
            SqliteStatement q(db_, std::string("SELECT COUNT(DISTINCT ") +
                                       GroupExpression(view.group) + ") FROM objects o " + where);
            return q.Step() ? q.Int(0) : 0;
        }
        case ViewId::Kind::kList:
            return Count(where, params, {});
        case ViewId::Kind::kItem:
        case ViewId::Kind::kEntry:
            break;
    }
    return 0;
}

bool MediaIndex::ViewGet(const ViewId& view, const std::string& id, MediaObject& out) const {
    if (view.kind == ViewId::Kind::kEntry) {
        std::vector<MediaObject> rows;
        // Asks for the object and its membership in the playlist at once: an id naming an item
        // that the playlist does not hold finds nothing. The join's placeholder stands first in
        // the text, hence the playlist before the object.
        if (!Select(std::string(kEntryJoin) + "WHERE o.container = 0 AND o.id = ?", {},
                    {view.playlist, view.object}, rows) ||
            rows.empty()) {
            return false;
        }
        out = rows[0];
        AsListItem(out, view.list);
        return true;
    }
    if (view.kind == ViewId::Kind::kItem) {
        std::vector<std::string> params;
        std::vector<MediaObject> rows;
        // The view's condition applies here too, so an item is found only under a list it belongs
        // to.
        if (!Select(ViewCondition(view, params) + " AND o.id = ?", params, {view.object}, rows) ||
            rows.empty()) {
            return false;
        }
        out = rows[0];
        AsListItem(out, view.list);
        return true;
    }
    MediaObject o = ViewContainer(id);
    // A group's list is there while an item has its value.
    if (view.kind == ViewId::Kind::kList && view.group != ViewId::Group::kNone &&
        o.child_count == 0) {
        return false;
    }
    out = o;
    return true;
}

// Lists what a view container holds, in the three forms views have: fixed containers, one
// container for each group value, or items. The caller holds mutex_ and has cleared `out`.
bool MediaIndex::ViewChildren(const ViewId& view, const std::string& id,
                              const std::vector<SortKey>& sort, int64_t start, int64_t count,
                              std::vector<MediaObject>& out, int64_t& total) const {
    total = ViewChildCount(view, id);
    if (view.kind == ViewId::Kind::kTop) {
        for (int64_t i = start; i < kMusicViews && (count == 0 || i < start + count); ++i) {
            out.push_back(ViewContainer(kMusicViewIds[i]));
        }
        return true;
    }
    std::vector<std::string> params;
    std::string where = ViewCondition(view, params);
    if (view.kind == ViewId::Kind::kGroups) {
        // Values by name; a descending first key turns the order round.
        // Grouped in the order listed (the same groups as by the value
        // alone), so that a class and value index serves both.
        const char* dir = !sort.empty() && !sort[0].ascending ? " DESC" : " ASC";
        std::string value = GroupExpression(view.group);
        SqliteStatement q(db_, "SELECT " + value + ", COUNT(*) FROM objects o " + where +
                                   " GROUP BY " + value + " COLLATE NOCASE, " + value +
                                   " ORDER BY " + value + " COLLATE NOCASE" + dir + ", " + value +
                                   dir + " LIMIT ? OFFSET ?");
        q.Bind(1, count > 0 ? count : -1).Bind(2, start);
        while (q.Step()) {
            // A copy of the view turned into the list for this value, so that ViewTitle and
            // ViewClass describe the child and not its parent.
            ViewId list = view;
            list.kind = ViewId::Kind::kList;
            list.name = q.Text(0);
            MediaObject o;
            o.id = ViewId::ListId(view.group, list.name);
            o.parent_id = id;
            o.container = true;
            o.title = ViewTitle(list, o.id);
            o.upnp_class = ViewClass(list);
            o.update_id = system_update_id_;
            // Taken from the same grouped query, which saves a count query for each group on the
            // page.
            o.child_count = static_cast<int>(q.Int(1));
            out.push_back(o);
        }
        return !q.Failed();
    }
    if (view.kind != ViewId::Kind::kList) {
        return true;  // an item has no children
    }
    if (!Select(where + OrderBy(sort) + " LIMIT ? OFFSET ?", params,
                {count > 0 ? count : -1, start}, out)) {
        return false;
    }
    for (MediaObject& o : out) {
        AsListItem(o, id);
    }
    return true;
}

// Turns a container and the search criteria into a WHERE clause with its parameters. It must be
// called without mutex_, because Get locks it. False if the id is unknown or names something that
// is not a container.
bool MediaIndex::SearchScope(const std::string& id, const SearchNode& criteria,
                             SearchSql& sql) const {
    std::string& where = sql.where;
    std::vector<std::string>& params = sql.params;
    bool& list_items = sql.list_items;
    MediaObject scope;
    if (!Get(id, scope) || !scope.container) {
        return false;
    }
    params.clear();
    ViewId view;
    if (ViewId::Parse(id, view)) {
        // The view's value first: placeholders are bound in text order.
        where = ViewCondition(view, params);
        // Results found in a view list or a playlist are handed out as items of that list, which
        // Search does when this is set.
        list_items = view.kind == ViewId::Kind::kList;
    } else {
        where = "WHERE o.id <> 0";
        list_items = scope.upnp_class == kPlaylistClass;
        if (list_items) {
            where +=
                " AND o.container = 0 AND o.path IN (SELECT path FROM playlist_entries WHERE "
                "playlist = ?)";
            // Bound as text like all search parameters; the column's INTEGER affinity makes SQLite
            // compare it as a number.
            params.push_back(scope.id);
        } else if (scope.path != "/") {
            where += " AND substr(o.path, 1, length(?)) = ?";
            // Pushed twice, once for each placeholder: the length and the comparison. The closing
            // slash keeps "/music2" out of a search in "/music".
            params.push_back(scope.path + "/");
            params.push_back(scope.path + "/");
        }
    }
    where += " AND " + ConditionFor(criteria, params);
    return true;
}

// The number of matches, remembered so that paging through a result counts only once. MarkChanged
// empties the cache, and so does reaching kMaxSearchTotals, which bounds what varied searches can
// take up.
int64_t MediaIndex::SearchTotal(const std::string& where,
                                const std::vector<std::string>& params) const {
    std::string key = where;
    for (const std::string& p : params) {
        // The length in front of each value keeps keys apart: "a" and "b" give "\n1:a\n1:b", while
        // the single value "a\n1:b" gives "\n5:a\n1:b".
        key += "\n" + std::to_string(p.size()) + ":" + p;
    }
    auto it = search_totals_.find(key);
    if (it != search_totals_.end()) {
        return it->second;
    }
    int64_t n = Count(where, params, {});
    if (search_totals_.size() >= kMaxSearchTotals) {
        search_totals_.clear();
    }
    search_totals_[key] = n;
    return n;
}

bool MediaIndex::Search(const std::string& id, const SearchNode& criteria,
                        const std::vector<SortKey>& sort, int64_t start, int64_t count,
                        std::vector<MediaObject>& out, int64_t& total) const {
    out.clear();
    SearchSql sql;
    if (!SearchScope(id, criteria, sql)) {
        return false;
    }
    // Locked only now, as SearchScope takes the lock itself. Total and page then come from the
    // same state of the index.
    std::lock_guard<std::mutex> lock(mutex_);
    total = SearchTotal(sql.where, sql.params);
    if (!Select(sql.where + OrderBy(sort) + " LIMIT ? OFFSET ?", sql.params,
                {count > 0 ? count : -1, start}, out)) {
        return false;
    }
    if (sql.list_items) {
        for (MediaObject& o : out) {
            AsListItem(o, id);
        }
    }
    return true;
}

// Returns SQLite's query plans for a search's page and its total, one step to a line. Both texts
// are built as in Search and SearchTotal, so the plans are those of the real queries.
bool MediaIndex::ExplainSearch(const std::string& id, const SearchNode& criteria,
                               const std::vector<SortKey>& sort, std::string& page,
                               std::string& total) const {
    SearchSql sql;
    if (!SearchScope(id, criteria, sql)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto explain = [&](const std::string& query, bool paged, std::string& plan) {
        SqliteStatement q(db_, "EXPLAIN QUERY PLAN " + query);
        int i = 1;
        for (const std::string& p : sql.params) {
            q.Bind(i++, p);
        }
        if (paged) {
            q.Bind(i, int64_t{-1}).Bind(i + 1, int64_t{0});
        }
        plan.clear();
        while (q.Step()) {
            // Column 3 of EXPLAIN QUERY PLAN holds the readable description of the step.
            plan += q.Text(3) + "\n";
        }
        return !q.Failed();
    };
    return explain(std::string(kColumns) + sql.where + OrderBy(sort) + " LIMIT ? OFFSET ?", true,
                   page) &&
           explain("SELECT COUNT(*) FROM objects o " + sql.where, false, total);
}

// Works without mutex_, since it reads only the art folder and no rows. Before Open there is no
// art object, and the answer is false.
bool MediaIndex::ResolveArt(const std::string& request_path, std::string& file) const {
    return art_ && art_->Resolve(request_path, file);
}

uint32_t MediaIndex::SystemUpdateId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return system_update_id_;
}

// Hands out the containers changed since the last call as "id,counter" pairs joined by commas,
// such as "0,4,12,7" for containers 0 and 12. Each appears once with its latest counter, and the
// list is then cleared, so a change is reported to one caller only.
std::string MediaIndex::TakeContainerUpdates() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& p : pending_) {
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(p.first) + "," + std::to_string(p.second);
    }
    pending_.clear();
    return out;
}

}  // namespace mediahost
