// test-labels: threaded
#include "apps/mediahost/catalog/MediaIndex.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::CopyMediaFolder;
using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;

// Gives each test its own temporary folder with a copy of the media files, an index file and an
// art folder, so a test may rename, delete or add files without touching another's. SetUp only
// prepares paths; a test opens the index through OpenIndex and scans it itself, which lets it
// change the files or the index file beforehand.
class MediaIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("vrx_index_");
        ASSERT_FALSE(dir_.empty());
        std::string media = CopyMediaFolder(dir_);
        ASSERT_FALSE(media.empty()) << "ffmpeg could not make the media files";
        char real[PATH_MAX];
        // Symbolic links are resolved once here, so Open, the shell commands and the root row of a
        // hand-made index all use the same spelling of the folder.
        ASSERT_NE(nullptr, ::realpath(media.c_str(), real));
        media_ = real;
        db_ = dir_ + "/index.db";
    }
    // Google Test calls TearDown after a fatal failure in SetUp too, so the folder goes even when
    // the media copy could not be made.
    void TearDown() override { RemoveTree(dir_); }

    // Opens db_ without scanning. A second call in the same test opens the same file again, which
    // is how restarts are played. ASSERT macros need a void function, so a failed Open is recorded
    // with EXPECT and the index is returned all the same.
    std::unique_ptr<MediaIndex> OpenIndex() {
        std::unique_ptr<MediaIndex> index(new MediaIndex());
        std::string error;
        EXPECT_TRUE(index->Open(db_, media_, error, dir_ + "/art")) << error;
        return index;
    }
    // Titles of a folder's children in the default order: the empty sort list asks for that order,
    // and a start and count of 0 for the whole list.
    std::vector<std::string> ChildTitles(MediaIndex& index, const std::string& path) {
        MediaObject folder;
        EXPECT_TRUE(index.GetByPath(path, folder)) << path;
        std::vector<MediaObject> children;
        int64_t total = 0;
        EXPECT_TRUE(index.Children(folder.id, {}, 0, 0, children, total));
        std::vector<std::string> titles;
        for (const MediaObject& o : children) {
            titles.push_back(o.title);
        }
        return titles;
    }

    // media_ is the resolved media folder and db_ the index file; db_ stays the same for the whole
    // test, so what one index stored is there for the next.
    std::string dir_, media_, db_;
};

TEST_F(MediaIndexTest, ScanReadsMetadataOfMediaFilesOnly) {
    auto index = OpenIndex();
    ScanStats stats = index->Scan();
    // The two counts do not overlap: clip, alpha, song, icon and photo are probed, broken.mp4 is
    // unreadable, six files in all.
    EXPECT_EQ(5, stats.probed);
    EXPECT_EQ(1, stats.unreadable);  // broken.mp4: listed, without details

    MediaObject clip;
    ASSERT_TRUE(index->GetByPath("/clip.mp4", clip));
    EXPECT_EQ("object.item.videoItem", clip.upnp_class);
    EXPECT_EQ("video/mp4", clip.mime_type);
    EXPECT_EQ("clip", clip.title);
    EXPECT_EQ("0", clip.parent_id);
    EXPECT_EQ(320, clip.info.width);
    EXPECT_EQ(240, clip.info.height);
    EXPECT_EQ(2, clip.info.channels);
    EXPECT_NEAR(2000, static_cast<double>(clip.info.duration_ms), 150);
    EXPECT_GT(clip.info.bitrate, 0);
    // The subtitle is given as a request path from the media root, in the form GetByPath takes,
    // not as a path on disk.
    EXPECT_EQ("/clip.srt", clip.subtitle_path);

    MediaObject song;
    ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
    EXPECT_EQ("object.item.audioItem.musicTrack", song.upnp_class);
    EXPECT_EQ(vrx_test::kSongTitle, song.title);
    EXPECT_EQ(vrx_test::kSongArtist, song.info.artist);
    EXPECT_EQ(vrx_test::kSongAlbum, song.info.album);
    EXPECT_EQ(44100, song.info.sample_rate);
    // Encoded lengths come in whole frames, hence the tolerance: an MP3 frame of 1152 samples
    // lasts about 26 ms at 44100 Hz, so 3000 ms needs 115 frames, or 3004 ms, before any padding.
    EXPECT_NEAR(3000, static_cast<double>(song.info.duration_ms), 150);

    MediaObject photo;
    ASSERT_TRUE(index->GetByPath("/Photos/photo.jpg", photo));
    EXPECT_EQ(800, photo.info.width);
    EXPECT_EQ(600, photo.info.height);
    EXPECT_EQ("object.item.imageItem.photo", photo.upnp_class);

    MediaObject music;
    ASSERT_TRUE(index->GetByPath("/Music", music));
    EXPECT_TRUE(music.container);
    EXPECT_EQ(2, music.child_count);

    MediaObject none;
    // None of these is an object: a text file, a subtitle that shows only as a property of its
    // video, a hidden folder, and a media file that is left out because the folder above it is
    // hidden.
    for (const char* absent : {"/notes.txt", "/clip.srt", "/.hidden", "/.hidden/x.mp3"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(index->GetByPath(absent, none));
    }
    MediaObject root;
    ASSERT_TRUE(index->Get("0", root));
    // The root's parent is named "-1", which is not itself an id that Get accepts.
    EXPECT_EQ("-1", root.parent_id);
    // Music, Photos, clip.mp4, broken.mp4, then the views.
    EXPECT_EQ(4 + MediaIndex::kRootViews, root.child_count);
}

TEST_F(MediaIndexTest, RestartProbesOnlyChangedFilesAndKeepsIds) {
    std::string song_id;
    uint32_t update_id = 0;
    {
        // The block destroys the first index before the second opens, so whatever the second knows
        // must come from the index file.
        auto index = OpenIndex();
        index->Scan();
        MediaObject song;
        ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
        song_id = song.id;
        update_id = index->SystemUpdateId();
    }
    auto index = OpenIndex();
    // Checked before the scan, so the number must have been stored, not counted up again.
    EXPECT_EQ(update_id, index->SystemUpdateId());
    ScanStats again = index->Scan();
    EXPECT_EQ(0, again.probed + again.unreadable);
    // All six files are skipped, broken.mp4 among them: a file that could not be read is not tried
    // again while it is unchanged.
    EXPECT_EQ(6, again.unchanged);
    // A scan that finds nothing new must leave the number alone, since a new value tells control
    // points that content changed.
    EXPECT_EQ(update_id, index->SystemUpdateId());
    MediaObject song;
    ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
    EXPECT_EQ(song_id, song.id);

    // Only the modification time changes, not the content, and that alone is enough to have the
    // file probed again. The deleted icon gives the one removal.
    vrx_test::SetMtime(media_ + "/Music/alpha.mp3", 1000000000);
    ASSERT_EQ(0, ::unlink((media_ + "/Photos/icon.png").c_str()));
    ScanStats changed = index->Scan();
    EXPECT_EQ(1, changed.probed);
    EXPECT_EQ(1, changed.removed);
    EXPECT_GT(index->SystemUpdateId(), update_id);
    MediaObject gone;
    EXPECT_FALSE(index->GetByPath("/Photos/icon.png", gone));
}

TEST_F(MediaIndexTest, RefreshFollowsAddsRemovesAndSubtitles) {
    auto index = OpenIndex();
    index->Scan();
    // Empties the list of changes left by the first scan, so the check further down sees only what
    // Refresh caused.
    index->TakeContainerUpdates();
    MediaObject music, all, artists;
    ASSERT_TRUE(index->GetByPath("/Music", music));
    ASSERT_TRUE(index->Get("music.all", all));
    ASSERT_TRUE(index->Get("music.artists", artists));
    EXPECT_FALSE(index->Get("music.artists/New Artist", artists));  // not kept either

    // The audio is copied without encoding it again and only the artist tag is new, so the added
    // track opens a new artist group.
    ASSERT_TRUE(vrx_test::Run("ffmpeg -nostdin -v error -y -i '" + media_ +
                              "/Music/alpha.mp3' -c copy -metadata artist='New Artist' '" + media_ +
                              "/Music/beta.mp3'"));
    // Refresh takes the request path of the one thing that changed; no whole scan runs in this
    // test after the first.
    index->Refresh("/Music/beta.mp3");
    MediaObject beta;
    ASSERT_TRUE(index->GetByPath("/Music/beta.mp3", beta));
    EXPECT_EQ(music.id, beta.parent_id);
    // The views follow at once.
    MediaObject now;
    ASSERT_TRUE(index->Get("music.all", now));
    // The object read earlier is a snapshot and keeps its old count, so the view's growth by one
    // can be measured against it.
    EXPECT_EQ(all.child_count + 1, now.child_count);
    // The view carries the newest update number, so a client comparing numbers sees that the view
    // changed as well as the folder.
    EXPECT_EQ(index->SystemUpdateId(), now.update_id);
    ASSERT_TRUE(index->Get("music.artists/New Artist", now));
    EXPECT_EQ(1, now.child_count);
    std::string updates = index->TakeContainerUpdates();
    // The comma is part of the comparison so that the whole id must match: with a folder id of 1,
    // an entry starting "12," would otherwise pass. The folder the file lies in comes first in the
    // list.
    EXPECT_EQ(music.id + ",", updates.substr(0, music.id.size() + 1)) << updates;
    // Taking the updates clears them, so a second call at once has nothing to give.
    EXPECT_EQ("", index->TakeContainerUpdates());

    // A folder appearing with files in it.
    ASSERT_TRUE(vrx_test::Run("mkdir '" + media_ + "/New' && cp '" + media_ +
                              "/Photos/photo.jpg' '" + media_ + "/New/p.jpg'"));
    // One call for the folder is enough; the photo inside is indexed without a Refresh of its own.
    index->Refresh("/New");
    MediaObject p;
    EXPECT_TRUE(index->GetByPath("/New/p.jpg", p));

    // A subtitle removed and added again changes the video it belongs to.
    ASSERT_EQ(0, ::rename((media_ + "/clip.srt").c_str(), (media_ + "/clip.smi").c_str()));
    // Only the two subtitle names are refreshed, the old one and then the new one, and never the
    // video. Its subtitle path must still move from clip.srt to clip.smi.
    index->Refresh("/clip.srt");
    index->Refresh("/clip.smi");
    MediaObject clip;
    ASSERT_TRUE(index->GetByPath("/clip.mp4", clip));
    EXPECT_EQ("/clip.smi", clip.subtitle_path);

    ASSERT_TRUE(vrx_test::Run("rm -r '" + media_ + "/New'"));
    // Refreshing a path that is gone from disk removes the folder's object and those below it.
    index->Refresh("/New");
    EXPECT_FALSE(index->GetByPath("/New/p.jpg", p));
    EXPECT_FALSE(index->GetByPath("/New", p));
}

// An index file remembers which folder it was made for. Opened for a different one, it must not
// offer the old folder's objects.
TEST_F(MediaIndexTest, IndexOfAnotherFolderStartsAfresh) {
    {
        auto index = OpenIndex();
        index->Scan();
    }
    std::string other = dir_ + "/other";
    ASSERT_EQ(0, ::mkdir(other.c_str(), 0755));
    MediaIndex index;
    std::string error;
    ASSERT_TRUE(index.Open(db_, other, error)) << error;
    index.Scan();
    std::vector<MediaObject> children;
    // Starts at -1 so that a total which was never written cannot pass for a real count.
    int64_t total = -1;
    ASSERT_TRUE(index.Children("0", {}, 0, 0, children, total));
    EXPECT_EQ(MediaIndex::kRootViews, total);  // the views only, Videos and Photos empty
    for (const MediaObject& view : children) {
        // The music view holds four views of its own, so its count is 4 even without a single
        // file; the other root views count 0.
        EXPECT_EQ(view.id == "music" ? 4 : 0, view.child_count) << view.id;
    }
}

// Tags and album art of a music folder: tracks in disc and track order,
// the cover file as art of the tracks without a picture of their own,
// never as a photo.
TEST_F(MediaIndexTest, MusicTagsOrderAndAlbumArt) {
    ASSERT_TRUE(vrx_test::AddMusicLibrary(media_)) << "ffmpeg could not make the music files";
    auto index = OpenIndex();
    index->Scan();
    // Title order would put Three before Two. Disc and track decide instead: Three is on disc 2,
    // so it follows Two, which has track 3.
    EXPECT_EQ((std::vector<std::string>{"One", "Two", "Three"}), ChildTitles(*index, "/Album"));
    MediaObject one, two, three, none;
    ASSERT_TRUE(index->GetByPath("/Album/a.mp3", one));
    ASSERT_TRUE(index->GetByPath("/Album/b.mp3", two));
    ASSERT_TRUE(index->GetByPath("/Album/c.mp3", three));
    EXPECT_FALSE(index->GetByPath("/Album/cover.jpg", none));
    EXPECT_EQ(vrx_test::kGenre, one.info.genre);
    EXPECT_EQ(vrx_test::kAlbumArtist, one.info.album_artist);
    EXPECT_EQ(vrx_test::kComposer, one.info.composer);
    EXPECT_EQ("2001-05-06", one.info.date);
    EXPECT_EQ(1, one.info.track);
    EXPECT_EQ(3, two.info.track);
    EXPECT_EQ(2, three.info.disc);
    // One thumbnail for the cover file, another for the embedded picture.
    EXPECT_FALSE(one.art.empty());
    // Tracks that share a cover file share one thumbnail, so equal art names are expected here,
    // while the embedded picture of the third track gets its own.
    EXPECT_EQ(one.art, two.art);
    EXPECT_FALSE(three.art.empty());
    EXPECT_NE(one.art, three.art);
    std::string file;
    // The art field is turned into a request path first, and ResolveArt leads from there to the
    // file; the round trip shows that a stored name can be served.
    EXPECT_TRUE(index->ResolveArt(AlbumArt::RequestPath(one.art), file));
    EXPECT_TRUE(index->ResolveArt(AlbumArt::RequestPath(three.art), file));
    MediaObject clip;  // a frame of it
    ASSERT_TRUE(index->GetByPath("/clip.mp4", clip));
    EXPECT_TRUE(index->ResolveArt(AlbumArt::RequestPath(clip.art), file));
    MediaObject movie;
    ASSERT_TRUE(index->GetByPath("/Video/movie.mkv", movie));
    EXPECT_EQ("/Video/movie.ass", movie.subtitle_path);
    MediaObject main;
    ASSERT_TRUE(index->GetByPath("/Video/main.mp4", main));
    EXPECT_EQ("/Video/main.vtt", main.subtitle_path);
    EXPECT_EQ(77, main.info.video_profile);

    // The cover goes: the tracks lose their art, the embedded one stays;
    // it comes back under another name: the tracks follow.
    std::string cover = media_ + "/Album/cover.jpg";
    // The cover is moved out of the media folder, not deleted, so the same picture can return
    // later under another name.
    ASSERT_EQ(0, ::rename(cover.c_str(), (dir_ + "/cover.jpg").c_str()));
    // Only the cover's path is refreshed; the tracks beside it must be updated as a consequence.
    index->Refresh("/Album/cover.jpg");
    ASSERT_TRUE(index->GetByPath("/Album/a.mp3", one));
    EXPECT_TRUE(one.art.empty());
    ASSERT_TRUE(index->GetByPath("/Album/c.mp3", three));
    EXPECT_FALSE(three.art.empty());
    // The new name differs in word and in letter case, capital extension included, and must still
    // count as a cover and not as a photo.
    ASSERT_EQ(0, ::rename((dir_ + "/cover.jpg").c_str(), (media_ + "/Album/Folder.JPG").c_str()));
    index->Refresh("/Album/Folder.JPG");
    ASSERT_TRUE(index->GetByPath("/Album/b.mp3", two));
    EXPECT_FALSE(two.art.empty());
    EXPECT_FALSE(index->GetByPath("/Album/Folder.JPG", none));
    EXPECT_EQ(3u, ChildTitles(*index, "/Album").size());
    // The thumbnail of the cover's old name is left over until a whole scan.
    auto art_files = [&] {
        std::vector<std::string> names;
        if (DIR* d = ::opendir((dir_ + "/art").c_str())) {
            while (dirent* e = ::readdir(d)) {
                // Leaves out the entries "." and ".." as well as hidden files, so that only
                // thumbnails are counted.
                if (e->d_name[0] != '.') {
                    names.push_back(e->d_name);
                }
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Beside them those of two photos and of the five readable videos.
    EXPECT_EQ(10u, art_files().size());
    // A whole scan clears away thumbnails that no object uses, here the one of the cover's old
    // name, so 10 files become 9.
    index->Scan();
    // Read again because this copy was last filled while the cover was away and its art was empty;
    // the loop below needs the current name.
    ASSERT_TRUE(index->GetByPath("/Album/a.mp3", one));
    std::vector<std::string> kept = art_files();
    EXPECT_EQ(9u, kept.size());
    MediaObject photo;
    ASSERT_TRUE(index->GetByPath("/Photos/photo.jpg", photo));
    // Counting alone would not notice a wrong file being deleted, so each kind in use is looked up
    // by name: cover, embedded picture, photo and video frame.
    for (const std::string& used : {one.art, three.art, photo.art, clip.art}) {
        EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), used)) << used;
    }

    // Without an art folder: no art, the cover file still no photo.
    MediaIndex bare;
    std::string error;
    ASSERT_TRUE(bare.Open(dir_ + "/bare.db", media_, error)) << error;
    bare.Scan();
    // The track with an embedded picture is the one to check: even it gets no art when Open is
    // given no art folder.
    ASSERT_TRUE(bare.GetByPath("/Album/c.mp3", three));
    EXPECT_TRUE(three.art.empty());
    EXPECT_FALSE(bare.GetByPath("/Album/Folder.JPG", none));
}

// An index file of the first layout opens; the next scan fills it anew.
TEST_F(MediaIndexTest, AnOlderIndexIsRebuilt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_.c_str(), &db));
    // The root row names the same folder that OpenIndex passes, so a change of folder cannot be
    // the cause of the rebuild; the older layout is. The objects table has no columns for tags
    // such as the album.
    std::string old =
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
        "INSERT INTO meta VALUES('schema', 1);"
        "INSERT INTO meta VALUES('root', '" +
        media_ +
        "');"
        "CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
        " container INTEGER NOT NULL, path TEXT NOT NULL UNIQUE, title TEXT NOT NULL,"
        " class TEXT NOT NULL, mime TEXT NOT NULL DEFAULT '', subtitle TEXT NOT NULL DEFAULT '',"
        " size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO objects(id, parent, container, path, title, class) VALUES(0, -1, 1, '/',"
        " 'root', 'object.container.storageFolder');";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr));
    // Closed before the index opens the same file, so the two connections never hold it together.
    sqlite3_close(db);
    auto index = OpenIndex();
    ScanStats stats = index->Scan();
    // All five readable files are probed, as in a fresh index, and the album, which the old table
    // could not hold, is there afterwards.
    EXPECT_EQ(5, stats.probed);
    MediaObject song;
    ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
    EXPECT_EQ(vrx_test::kSongAlbum, song.info.album);
}

// Class and text relations give the objects the criteria name, in the
// default and the title orders, whichever index serves them.
TEST_F(MediaIndexTest, SearchFindsWhatTheCriteriaName) {
    // The playlist is written before the scan. It becomes a container of its own, so it can be
    // found by class and also serve as a scope.
    vrx_test::WriteFile(media_ + "/list.m3u", "Music/alpha.mp3\n");
    auto index = OpenIndex();
    index->Scan();
    struct Case {
        const char* scope;  // a request path, or a view id
        const char* criteria;
        std::vector<const char*> paths;  // in the default order
    };
    const char* alpha = "/Music/alpha.mp3";
    const char* song = "/Music/song.mp3";
    const char* broken = "/broken.mp4";
    const char* clip = "/clip.mp4";
    const char* icon = "/Photos/icon.png";
    const char* photo = "/Photos/photo.jpg";
    const char* list = "/list.m3u";
    // In the default order the folders come first and the rest follow by title, the playlist among
    // the files although its class is a container. Class names match by whole dotted parts:
    // "object.item.audio" finds nothing, as it is only the beginning of "audioItem". Equality
    // takes the exact class, so "object.item" finds nothing either. Letter case is ignored in
    // classes and titles.
    const Case cases[] = {
        {"/", "upnp:class derivedfrom \"object.item.audioItem\"", {alpha, song}},
        {"/", "upnp:class derivedfrom \"OBJECT.Item.AudioItem\"", {alpha, song}},
        {"/", "upnp:class derivedfrom \"object.item.audioItem.musicTrack\"", {alpha, song}},
        {"/", "upnp:class derivedfrom \"object.item.audio\"", {}},
        {"/", "upnp:class derivedfrom \"object.item\"", {alpha, broken, clip, icon, photo, song}},
        {"/", "upnp:class derivedfrom \"object.container\"", {"/Music", "/Photos", list}},
        {"/",
         "upnp:class derivedfrom \"object\"",
         {"/Music", "/Photos", alpha, broken, clip, icon, list, photo, song}},
        {"/", "upnp:class = \"object.item.videoitem\"", {broken, clip}},
        {"/", "upnp:class = \"object.item\"", {}},
        {"/",
         "upnp:class != \"object.item.imageItem.photo\"",
         {"/Music", "/Photos", alpha, broken, clip, list, song}},
        {"/", "dc:title = \"ALPHA\"", {alpha}},
        {"/",
         "dc:title != \"alpha\"",
         {"/Music", "/Photos", broken, clip, icon, list, photo, song}},
        {"/", "dc:title contains \"O\"", {"/Photos", broken, icon, photo, song}},
        {"/", "dc:title doesNotContain \"o\"", {"/Music", alpha, clip, list}},
        {"/",
         "upnp:class derivedfrom \"object.item.imageItem\" and dc:title contains \"ph\"",
         {photo}},
        {"/",
         "upnp:class derivedfrom \"object.item.videoItem\" or upnp:class derivedfrom "
         "\"object.item.audioItem\"",
         {alpha, broken, clip, song}},
        {"/Music", "upnp:class derivedfrom \"object.item.audioItem\"", {alpha, song}},
        {"/Photos", "upnp:class derivedfrom \"object.item.audioItem\"", {}},
        {"/list.m3u", "upnp:class derivedfrom \"object.item\"", {alpha}},
        {"music.all", "upnp:class derivedfrom \"object.item\"", {alpha, song}},
        {"videos", "dc:title contains \"c\"", {clip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + ": " + c.criteria);
        std::string scope = c.scope;
        MediaObject container;
        // A scope starting with a slash is a path and is exchanged for its object's id, since
        // Search takes ids; a view id is used as it stands.
        if (scope[0] == '/') {
            ASSERT_TRUE(index->GetByPath(scope, container));
            scope = container.id;
        }
        std::unique_ptr<SearchNode> criteria;
        std::string error;
        ASSERT_TRUE(SearchCriteria::Parse(c.criteria, criteria, error)) << error;
        // Built from the paths in the order listed, so for the default order it is already the
        // wanted result.
        std::vector<MediaObject> expected;
        for (const char* path : c.paths) {
            MediaObject o;
            ASSERT_TRUE(index->GetByPath(path, o)) << path;
            expected.push_back(o);
        }
        // Makes the comparison for the title orders, independently of the database. Titles are
        // compared with A to Z lowered.
        auto by_title = [](bool ascending) {
            return [ascending](const MediaObject& a, const MediaObject& b) {
                std::string x = a.title, y = b.title;
                for (std::string* t : {&x, &y}) {
                    for (char& ch : *t) {
                        ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
                    }
                }
                if (x != y) {
                    return ascending ? x < y : y < x;
                }
                // Equal titles go by rising id in both directions, so descending is not simply
                // ascending reversed. Ids are compared as numbers, because as text "10" would come
                // before "9".
                return std::stoll(a.id) < std::stoll(b.id);
            };
        };
        const struct {
            const char* sort;
            std::vector<SortKey> keys;
        } orders[] = {{"default", {}},
                      {"+dc:title", {{"dc:title", true}}},
                      {"-dc:title", {{"dc:title", false}}}};
        for (const auto& order : orders) {
            SCOPED_TRACE(order.sort);
            std::vector<MediaObject> want = expected;
            if (!order.keys.empty()) {
                std::sort(want.begin(), want.end(), by_title(order.keys[0].ascending));
            }
            std::vector<std::string> want_ids, got_ids;
            for (const MediaObject& o : want) {
                want_ids.push_back(o.id);
            }
            std::vector<MediaObject> found;
            int64_t total = -1;
            // A start and count of 0 ask for all matches, so the total must equal the number of
            // objects returned.
            ASSERT_TRUE(index->Search(scope, *criteria, order.keys, 0, 0, found, total));
            for (const MediaObject& o : found) {
                // Items of a list are references to the folder tree's objects.
                got_ids.push_back(o.ref_id.empty() ? o.id : o.ref_id);
            }
            EXPECT_EQ(want_ids, got_ids);
            EXPECT_EQ(static_cast<int64_t>(want_ids.size()), total);
            // A page from the middle is the same slice, with the same total.
            ASSERT_TRUE(index->Search(scope, *criteria, order.keys, 1, 2, found, total));
            EXPECT_EQ(static_cast<int64_t>(want_ids.size()), total);
            std::vector<std::string> page_ids;
            for (const MediaObject& o : found) {
                page_ids.push_back(o.ref_id.empty() ? o.id : o.ref_id);
            }
            // Both ends are held to the number of matches. With six matches the slice is positions
            // 1 and 2; with one match it runs from 1 to 1 and is empty, while the total stays 1.
            size_t from = std::min<size_t>(1, want_ids.size());
            size_t to = std::min<size_t>(3, want_ids.size());
            EXPECT_EQ(std::vector<std::string>(want_ids.begin() + from, want_ids.begin() + to),
                      page_ids);
        }
    }
}

// The query plans of the searches control points send most: index walks in
// the order asked for, without a sort of every match.
TEST_F(MediaIndexTest, SearchPagesAreIndexWalks) {
    auto index = OpenIndex();
    index->Scan();
    struct Case {
        const char* criteria;
        std::vector<SortKey> sort;
        const char* page_index;
    };
    // In SQLite's plan text "class=?" means a jump straight to the rows of one class. A "contains"
    // condition on its own offers no such jump, so there the whole by_order index is walked, which
    // still yields the rows in the default order.
    const Case cases[] = {
        {"upnp:class derivedfrom \"object.item.audioItem\"", {}, "USING INDEX by_class (class=?)"},
        {"upnp:class derivedfrom \"object.item.videoItem\"",
         {{"dc:title", true}},
         "USING INDEX by_class_title (class=?)"},
        {"upnp:class = \"object.item.imageItem.photo\"",
         {{"dc:title", false}},
         "USING INDEX by_class_title (class=?)"},
        {"upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"a\"",
         {},
         "USING INDEX by_class (class=?)"},
        {"dc:title contains \"a\"", {}, "SCAN o USING INDEX by_order"},
        {"dc:title = \"alpha\"", {}, "USING INDEX by_title (title=?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        std::unique_ptr<SearchNode> criteria;
        std::string error;
        ASSERT_TRUE(SearchCriteria::Parse(c.criteria, criteria, error)) << error;
        std::string page, total;
        // Two plans come back, one for the query that fetches a page and one for the query that
        // counts the total.
        ASSERT_TRUE(index->ExplainSearch("0", *criteria, c.sort, page, total));
        EXPECT_NE(std::string::npos, page.find(c.page_index)) << page;
        // Ties of a descending title may be sorted; the few rows of a
        // title look-up are.
        if (std::string(c.criteria).find("dc:title =") == std::string::npos) {
            EXPECT_EQ(std::string::npos, page.find("TEMP B-TREE FOR ORDER BY")) << page;
        }
        // Holds for the first three cases, whose criteria name only a class: the count can then be
        // answered from the index alone, without reading the table.
        if (std::string(c.criteria).find("dc:title") == std::string::npos) {
            EXPECT_NE(std::string::npos, total.find("USING COVERING INDEX")) << total;
        }
    }
}

// The query indexes of a fresh index are made after its first scan; an
// index file made before them keeps its objects and gains them as it
// opens, reading nothing again.
TEST_F(MediaIndexTest, QueryIndexesComeAfterTheFirstScanOrOnOpen) {
    std::unique_ptr<SearchNode> criteria;
    std::string error;
    ASSERT_TRUE(
        SearchCriteria::Parse("upnp:class derivedfrom \"object.item.audioItem\"", criteria, error));
    std::string page, total;
    std::string song_id;
    {
        auto index = OpenIndex();
        ASSERT_TRUE(index->ExplainSearch("0", *criteria, {}, page, total));
        // The index has been opened but not scanned, so the plan cannot use by_class yet; the same
        // question after the scan shows that it can.
        EXPECT_EQ(std::string::npos, page.find("by_class")) << page;
        index->Scan();
        ASSERT_TRUE(index->ExplainSearch("0", *criteria, {}, page, total));
        EXPECT_NE(std::string::npos, page.find("by_class")) << page;
        MediaObject song;
        ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
        song_id = song.id;
    }
    // With the index closed, the seven query indexes are dropped directly through SQLite, which
    // leaves a file with its objects but without the indexes.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_.c_str(), &db));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db,
                           "DROP INDEX by_class; DROP INDEX by_class_title; DROP INDEX by_order; "
                           "DROP INDEX by_title; DROP INDEX by_class_artist; DROP INDEX "
                           "by_class_album; DROP INDEX by_class_genre;",
                           nullptr, nullptr, nullptr));
    sqlite3_close(db);
    auto index = OpenIndex();
    // Asked before any scan, so the indexes must have been made while opening.
    ASSERT_TRUE(index->ExplainSearch("0", *criteria, {}, page, total));
    EXPECT_NE(std::string::npos, page.find("by_class")) << page;
    ScanStats again = index->Scan();
    // Nothing is read again and the song keeps its id, so the file was extended and not rebuilt as
    // an older layout would be.
    EXPECT_EQ(0, again.probed + again.unreadable);
    MediaObject song;
    ASSERT_TRUE(index->GetByPath("/Music/song.mp3", song));
    EXPECT_EQ(song_id, song.id);
    std::vector<MediaObject> found;
    int64_t matches = 0;
    ASSERT_TRUE(index->Search("0", *criteria, {}, 0, 0, found, matches));
    EXPECT_EQ(2, matches);
}

// A change to the folder is seen by the next search's total.
TEST_F(MediaIndexTest, SearchTotalsFollowChanges) {
    auto index = OpenIndex();
    index->Scan();
    std::unique_ptr<SearchNode> criteria;
    std::string error;
    ASSERT_TRUE(
        SearchCriteria::Parse("upnp:class derivedfrom \"object.item.audioItem\"", criteria, error));
    std::vector<MediaObject> found;
    int64_t total = 0;
    // The page holds one object while the total counts both songs: the page size does not limit
    // the total.
    ASSERT_TRUE(index->Search("0", *criteria, {}, 0, 1, found, total));
    EXPECT_EQ(2, total);
    ASSERT_EQ(0, ::unlink((media_ + "/Music/alpha.mp3").c_str()));
    index->Refresh("/Music/alpha.mp3");
    // The same criteria as before the change, so a total remembered from the first search would
    // wrongly give 2.
    ASSERT_TRUE(index->Search("0", *criteria, {}, 0, 1, found, total));
    EXPECT_EQ(1, total);
    // More different searches than are kept still count right.
    for (size_t i = 0; i <= MediaIndex::kMaxSearchTotals; ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<SearchNode> other;
        // No object is titled "0", "1" and so on, so each of these conditions is true for all
        // seven objects.
        ASSERT_TRUE(
            SearchCriteria::Parse("dc:title != \"" + std::to_string(i) + "\"", other, error));
        ASSERT_TRUE(index->Search("0", *other, {}, 0, 1, found, total));
        EXPECT_EQ(7, total);  // Music, Photos, song, clip, broken, icon, photo
    }
    // Asks the first question again after the others have filled the store; kept or counted anew,
    // the total must be 1.
    ASSERT_TRUE(index->Search("0", *criteria, {}, 0, 1, found, total));
    EXPECT_EQ(1, total);
}

// Albums whose names differ in letter case only are two groups, side by
// side, in name order either way round.
TEST_F(MediaIndexTest, ViewGroupsComeInNameOrder) {
    const std::pair<const char*, const char*> tracks[] = {
        {"b1", "beta"}, {"a1", "alpha"}, {"a2", "Alpha"}, {"a3", "alpha"}};
    for (const auto& t : tracks) {
        ASSERT_TRUE(vrx_test::Run(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a "
            "libmp3lame -metadata album=" +
            std::string(t.second) + " '" + media_ + "/Music/" + t.first + ".mp3'"));
    }
    auto index = OpenIndex();
    index->Scan();
    // alpha.mp3 has no album and forms "Unknown", which stands before the named groups and not
    // under U. "Alpha" and "alpha" stay apart, the capital first. The counts add up to 6, the four
    // new tracks and the two in the folder.
    const std::vector<std::pair<std::string, int>> ascending = {
        {"Unknown", 1}, {"Alpha", 1}, {"alpha", 2}, {"beta", 1}, {vrx_test::kSongAlbum, 1}};
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "ascending" : "descending");
        std::vector<std::pair<std::string, int>> want = ascending;
        // Groups have distinct names, so descending is the exact reverse, "Unknown" last and
        // "alpha" before "Alpha".
        if (!up) {
            std::reverse(want.begin(), want.end());
        }
        std::vector<MediaObject> albums;
        int64_t total = 0;
        ASSERT_TRUE(index->Children("music.albums", {{"dc:title", up}}, 0, 0, albums, total));
        EXPECT_EQ(5, total);
        std::vector<std::pair<std::string, int>> got;
        for (const MediaObject& o : albums) {
            got.emplace_back(o.title, o.child_count);
        }
        EXPECT_EQ(want, got);
        // The page skips one group and takes two: "Alpha" and "alpha" when ascending, "beta" and
        // "alpha" when descending.
        ASSERT_TRUE(index->Children("music.albums", {{"dc:title", up}}, 1, 2, albums, total));
        ASSERT_EQ(2u, albums.size());
        EXPECT_EQ(want[1].first, albums[0].title);
        EXPECT_EQ(want[2].first, albums[1].title);
    }
}

// A track with only its album's artist is filed under that artist, as
// players show it; the track's own artist wins where it has both.
TEST_F(MediaIndexTest, ArtistsFallBackToTheAlbumArtist) {
    // t1 has only an album artist and is filed under "Band", t2 has both and goes to "Solo", and
    // t3 shows that "band" in small letters is a group of its own.
    const std::pair<const char*, const char*> tracks[] = {
        {"t1", "-metadata album_artist=Band"},
        {"t2", "-metadata artist=Solo -metadata album_artist=Band"},
        {"t3", "-metadata artist=band"}};
    for (const auto& t : tracks) {
        ASSERT_TRUE(vrx_test::Run(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a "
            "libmp3lame " +
            std::string(t.second) + " '" + media_ + "/Music/" + t.first + ".mp3'"));
    }
    auto index = OpenIndex();
    index->Scan();
    std::vector<MediaObject> artists;
    int64_t total = 0;
    ASSERT_TRUE(index->Children("music.artists", {}, 0, 0, artists, total));
    std::vector<std::pair<std::string, int>> got;
    for (const MediaObject& o : artists) {
        got.emplace_back(o.title, o.child_count);
    }
    // alpha.mp3 has no artist of either kind.
    const std::vector<std::pair<std::string, int>> want = {
        {"Unknown", 1}, {"Band", 1}, {"band", 1}, {"Solo", 1}, {vrx_test::kSongArtist, 1}};
    EXPECT_EQ(want, got);
    std::vector<MediaObject> band;
    ASSERT_TRUE(
        index->Children(ViewId::ListId(ViewId::Group::kArtist, "Band"), {}, 0, 0, band, total));
    ASSERT_EQ(1u, band.size());
    MediaObject t1;
    ASSERT_TRUE(index->GetByPath("/Music/t1.mp3", t1));
    // Compared by title because an entry of a view is a reference with an id of its own, not the
    // folder tree's object.
    EXPECT_EQ(t1.title, band[0].title);
}

// An id has exactly one accepted spelling. "01", " 1" and "1 " must not be read as 1, nor "1e3" as
// a number, and the twenty digits exceed a 64-bit integer, whose largest value has nineteen. For
// views, a stray space, an empty part after the slash or a part too many makes the id unknown.
TEST_F(MediaIndexTest, MalformedIdsAreUnknown) {
    auto index = OpenIndex();
    index->Scan();
    MediaObject o;
    for (const char* id : {"", "-1", "01", "1e3", " 1", "abc", "99999999999999999999", "1 ",
                           "music ", "videos/", "music.all/", "music.all/1/1", "photos/x/1"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(index->Get(id, o));
    }
}

}  // namespace
}  // namespace mediahost
