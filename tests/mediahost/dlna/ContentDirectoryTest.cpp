/*
 * Runs UPnP actions against real indexes of a temporary media folder and checks the replies as
 * text. Each of the two fixtures builds its folder and scans it once for its suite; the tests then
 * send string arguments through ContentDirectory::Handle and pick titles, ids and attributes out
 * of the returned DIDL-Lite. The first covers browsing, paging, sorting, filters, searches and
 * faults; the second adds tags, art, subtitles, views, playlists and the live item. Ids of files
 * and folders are looked up by path, not written out. The profile and connection tests need no
 * index.
 */
#include "apps/mediahost/dlna/ContentDirectory.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "apps/mediahost/catalog/AlbumArt.h"
#include "apps/mediahost/catalog/MediaIndex.h"
#include "apps/mediahost/catalog/ViewId.h"
#include "apps/mediahost/dlna/ConnectionManager.h"
#include "apps/mediahost/dlna/DidlLite.h"
#include "apps/mediahost/dlna/DlnaProfile.h"
#include "apps/mediahost/dlna/XmlText.h"
#include "tests/mediahost/MediaFiles.h"
#include "utils/XmlParser.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;

// The base address handed to Handle with each request; the resource and art URLs expected in the
// replies start with it.
constexpr const char* kBase = "http://10.0.0.1:12345";
constexpr int kPagedFiles = 25;

// Every case works on the same index: nothing here changes the folder.
class ContentDirectoryTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. Each early return leaves index_ null, and
    // SetUp then fails every test with a plain message before its body can dereference the
    // pointer.
    static void SetUpTestSuite() {
        dir_ = MakeTempDir("vrx_cds_");
        std::string media = vrx_test::CopyMediaFolder(dir_);
        if (media.empty()) {
            return;
        }
        // A folder of many items for paging, with known titles and dates.
        std::string paged = media + "/Paged";
        ::mkdir(paged.c_str(), 0755);
        for (int i = 0; i < kPagedFiles; ++i) {
            char name[32];
            // Two digits keep text order equal to number order: p02 sorts before p10, where p2
            // would not.
            std::snprintf(name, sizeof name, "/p%02d.png", i);
            // The time is set after the copy, since cp gives the new file the present time.
            vrx_test::Run("cp '" + media + "/Photos/icon.png' '" + paged + name + "'");
            // Dates run against the names, so the two sorts differ.
            vrx_test::SetMtime(paged + name, 1500000000L - i * 60);
        }
        char real[PATH_MAX];
        // The index gets the folder's real path, with symbolic links resolved; realpath writes
        // into the buffer, which therefore needs PATH_MAX bytes.
        if (::realpath(media.c_str(), real) == nullptr) {
            return;
        }
        index_ = new MediaIndex();
        std::string error;
        // On failure the object is deleted and the pointer reset, so that SetUp and
        // TearDownTestSuite both see null and not a dangling pointer.
        if (!index_->Open(dir_ + "/index.db", real, error)) {
            delete index_;
            index_ = nullptr;
            return;
        }
        // The scan comes last, when all files and their times are in place, because the tests
        // expect the index to hold exactly this state of the folder.
        index_->Scan();
    }
    // Also runs when the set-up gave up early; deleting a null pointer does nothing. The index
    // goes before the folder, as its database file lies in dir_.
    static void TearDownTestSuite() {
        delete index_;
        index_ = nullptr;
        RemoveTree(dir_);
    }
    void SetUp() override { ASSERT_NE(nullptr, index_) << "no media index"; }

    // Each call gets a fresh ContentDirectory, so the tests share nothing but the index. Without
    // the second constructor argument the root has no live item, which the counts of 8 below rely
    // on.
    ActionReply Call(const std::string& action, ActionArguments args) {
        ContentDirectory cds(*index_);
        return cds.Handle(action, args, kBase);
    }
    // Sends all six arguments, since leaving some out is a fault of its own (402). A count of "0"
    // asks for everything from the starting index on.
    ActionReply Browse(const std::string& id, const std::string& flag, const std::string& start,
                       const std::string& count, const std::string& sort = "",
                       const std::string& filter = "*") {
        return Call("Browse", {{"ObjectID", id},
                               {"BrowseFlag", flag},
                               {"Filter", filter},
                               {"StartingIndex", start},
                               {"RequestedCount", count},
                               {"SortCriteria", sort}});
    }
    // Searches from index 0 without a limit, so the titles in the reply are the complete set of
    // matches.
    ActionReply Search(const std::string& id, const std::string& criteria,
                       const std::string& sort = "") {
        return Call("Search", {{"ContainerID", id},
                               {"SearchCriteria", criteria},
                               {"Filter", "*"},
                               {"StartingIndex", "0"},
                               {"RequestedCount", "0"},
                               {"SortCriteria", sort}});
    }
    // An unknown path is recorded as a failure and the id of an untouched MediaObject returned.
    // EXPECT is needed here: gtest's ASSERT macros return void, so they do not compile in a
    // function with a return value.
    std::string IdOf(const std::string& path) {
        MediaObject o;
        EXPECT_TRUE(index_->GetByPath(path, o)) << path;
        return o.id;
    }

  public:
    // These helpers are public because MusicDirectoryTest calls them and is not derived from this
    // class. A missing output is recorded as a failure and read as empty text, so the test runs on
    // to its other checks.
    static std::string Out(const ActionReply& r, const std::string& name) {
        for (const auto& o : r.outputs) {
            if (o.first == name) {
                return o.second;
            }
        }
        ADD_FAILURE() << "no output " << name;
        return std::string();
    }
    // dc:title texts of a Result, in order.
    static std::vector<std::string> Titles(const std::string& didl) {
        std::vector<std::string> titles;
        // The opening tag is 10 characters long, which is the offset used to cut out the text
        // behind it. The text is returned as it stands in the document, so a title with special
        // characters comes back in its escaped form.
        for (size_t pos = didl.find("<dc:title>"); pos != std::string::npos;
             pos = didl.find("<dc:title>", pos + 1)) {
            size_t end = didl.find("</dc:title>", pos);
            titles.push_back(didl.substr(pos + 10, end - pos - 10));
        }
        return titles;
    }
    static bool WellFormed(const std::string& xml) {
        vrx_upnp::utils::XmlParser p;
        return vrx_upnp::utils::XmlParserGetDomMA(xml, p) == 1;
    }

  protected:
    static std::string dir_;
    static MediaIndex* index_;
};

std::string ContentDirectoryTest::dir_;
MediaIndex* ContentDirectoryTest::index_ = nullptr;

TEST_F(ContentDirectoryTest, BrowseMetadataOfTheRoot) {
    // BrowseMetadata answers with the object itself, hence 1 returned and 1 in total, while
    // childCount gives the 8 children: three folders, two items and three views.
    ActionReply r = Browse("0", "BrowseMetadata", "0", "0");
    ASSERT_EQ(0, r.error_code) << r.error_description;
    std::string didl = Out(r, "Result");
    EXPECT_TRUE(WellFormed(didl)) << didl;
    EXPECT_NE(std::string::npos,
              didl.find("<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"8\""))
        << didl;
    EXPECT_EQ("1", Out(r, "NumberReturned"));
    EXPECT_EQ("1", Out(r, "TotalMatches"));
}

// The folder tree's folders, then its items, then the views, in every
// sort and on every page.
TEST_F(ContentDirectoryTest, BrowseChildrenListsFoldersFirstThenItemsByTitle) {
    // Indexes 0 to 2 are folders, 3 and 4 items, 5 to 7 views. Music and Photos appear twice, once
    // as a folder of the tree and once as a view with an id of its own.
    const std::vector<std::string> all = {"Music", "Paged", "Photos", "broken",
                                          "clip",  "Music", "Videos", "Photos"};
    ActionReply r = Browse("0", "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    EXPECT_EQ(all, Titles(Out(r, "Result")));
    EXPECT_EQ("8", Out(r, "TotalMatches"));
    EXPECT_EQ("8", Out(r, "NumberReturned"));
    EXPECT_NE(std::string::npos, Out(r, "Result").find("<container id=\"music\" parentID=\"0\""));
    struct Page {
        const char* start;
        const char* count;
        size_t first;
        size_t returned;
    };
    // Count 0 from index 5 gives the remaining 3, a count of 9 from 6 is cut to 2, and a start of
    // 8, just past the end, gives an empty page and no error.
    const Page pages[] = {{"4", "2", 4, 2}, {"5", "0", 5, 3}, {"6", "9", 6, 2}, {"8", "1", 8, 0}};
    for (const Page& p : pages) {
        SCOPED_TRACE(std::string(p.start) + "+" + p.count);
        r = Browse("0", "BrowseDirectChildren", p.start, p.count, "-dc:title");
        ASSERT_EQ(0, r.error_code);
        std::vector<std::string> titles = Titles(Out(r, "Result"));
        ASSERT_EQ(p.returned, titles.size());
        // The pages are read in descending title order, which may reorder folders and items but
        // leaves the views as they are. So titles are compared from index 5 on; the page 4+2,
        // which crosses from items into views, is checked for its length.
        if (p.first >= 5) {
            EXPECT_EQ(
                std::vector<std::string>(all.begin() + p.first, all.begin() + p.first + p.returned),
                titles);
        }
        EXPECT_EQ("8", Out(r, "TotalMatches"));
    }
}

TEST_F(ContentDirectoryTest, PagingReturnsSlicesAndTheWholeCount) {
    std::string paged = IdOf("/Paged");
    struct Page {
        const char* start;
        const char* count;
        size_t returned;
        const char* first;
    };
    // With 25 files, 20+10 is cut to 5, the starts 25 and 99 give empty pages, and 3 with no limit
    // gives 22. TotalMatches stays at 25 for each of them, so a client can work out how much is
    // left.
    const Page pages[] = {{"0", "10", 10, "p00"}, {"10", "10", 10, "p10"}, {"20", "10", 5, "p20"},
                          {"25", "10", 0, ""},    {"99", "0", 0, ""},      {"3", "0", 22, "p03"}};
    for (const Page& p : pages) {
        SCOPED_TRACE(std::string(p.start) + "+" + p.count);
        ActionReply r = Browse(paged, "BrowseDirectChildren", p.start, p.count);
        ASSERT_EQ(0, r.error_code);
        std::vector<std::string> titles = Titles(Out(r, "Result"));
        EXPECT_EQ(p.returned, titles.size());
        EXPECT_EQ(std::to_string(p.returned), Out(r, "NumberReturned"));
        EXPECT_EQ(std::to_string(kPagedFiles), Out(r, "TotalMatches"));
        // An empty page has no first title to look at.
        if (p.returned > 0) {
            EXPECT_EQ(p.first, titles[0]);
        }
    }
}

TEST_F(ContentDirectoryTest, SortsByTitleAndDate) {
    std::string paged = IdOf("/Paged");
    // Asks for the first three of 25, so the expected titles also show that the sort runs over the
    // whole folder before the page is cut: p24 can only lead that way.
    auto first_three = [&](const std::string& sort) {
        ActionReply r = Browse(paged, "BrowseDirectChildren", "0", "3", sort);
        EXPECT_EQ(0, r.error_code) << sort;
        return Titles(Out(r, "Result"));
    };
    EXPECT_EQ((std::vector<std::string>{"p00", "p01", "p02"}), first_three("+dc:title"));
    EXPECT_EQ((std::vector<std::string>{"p24", "p23", "p22"}), first_three("-dc:title"));
    // The files are one minute apart and p24 is the oldest, 24 minutes before p00, so this order
    // needs the time as well as the day.
    EXPECT_EQ((std::vector<std::string>{"p24", "p23", "p22"}), first_three("+dc:date"));
    EXPECT_EQ((std::vector<std::string>{"p00", "p01", "p02"}), first_three("-dc:date,+dc:title"));
}

TEST_F(ContentDirectoryTest, ItemsCarryResourceDetailsAndEscapedText) {
    ActionReply r = Browse(IdOf("/Music"), "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    std::string didl = Out(r, "Result");
    EXPECT_TRUE(WellFormed(didl)) << didl;
    EXPECT_NE(std::string::npos,
              didl.find("<dc:title>Rock &amp; &lt;Roll&gt; &quot;Live&quot;</dc:title>"))
        << didl;
    EXPECT_NE(std::string::npos,
              didl.find(std::string("<upnp:artist>") + vrx_test::kSongArtist + "</upnp:artist>"));
    EXPECT_NE(std::string::npos, didl.find("<upnp:album>Tests &apos;n&apos; Co</upnp:album>"));
    EXPECT_NE(std::string::npos,
              didl.find("protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;"
                        "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\""));
    // The expected text stops at the decimal point, which leaves the fraction of the length open.
    EXPECT_NE(std::string::npos, didl.find("duration=\"0:00:03."));
    EXPECT_NE(std::string::npos, didl.find("nrAudioChannels=\"2\" sampleFrequency=\"44100\""));
    EXPECT_NE(std::string::npos, didl.find(">http://10.0.0.1:12345/Music/song.mp3</res>"));

    // The SOAP body escapes the document once more.
    std::string body = r.Body(ContentDirectory::kServiceType, "Browse");
    // A position of 0 means that the body has to start with this text. In the check after it the
    // title's ampersand is seen after two escapes, the second one applied to the ampersand that
    // the first one wrote.
    EXPECT_EQ(0u, body.find("<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                            "ContentDirectory:1\"><Result>&lt;DIDL-Lite "));
    EXPECT_NE(std::string::npos, body.find("Rock &amp;amp; &amp;lt;Roll"));
    EXPECT_TRUE(WellFormed(body));

    ActionReply root = Browse("0", "BrowseDirectChildren", "0", "0");
    std::string top = Out(root, "Result");
    // The clip lies directly in the root, so its resolution shows up in this listing, and its
    // subtitle file is offered there in a res element with a URL of its own.
    EXPECT_NE(std::string::npos, top.find("resolution=\"320x240\"")) << top;
    EXPECT_NE(std::string::npos, top.find("protocolInfo=\"http-get:*:text/srt:*\">"
                                          "http://10.0.0.1:12345/clip.srt</res>"));
    ActionReply photo = Browse(IdOf("/Photos/photo.jpg"), "BrowseMetadata", "0", "0");
    EXPECT_NE(std::string::npos,
              Out(photo, "Result")
                  .find("image/jpeg:DLNA.ORG_PN=JPEG_MED;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_"
                        "FLAGS=00D00000000000000000000000000000\""));
}

TEST_F(ContentDirectoryTest, FilterLeavesOutWhatWasNotAskedFor) {
    ActionReply r = Browse(IdOf("/Music/song.mp3"), "BrowseMetadata", "0", "0", "", "dc:title");
    ASSERT_EQ(0, r.error_code);
    std::string didl = Out(r, "Result");
    // Left out because the filter names dc:title alone; upnp:class, checked below, stays in
    // although it was not named either.
    EXPECT_EQ(std::string::npos, didl.find("<res")) << didl;
    EXPECT_EQ(std::string::npos, didl.find("upnp:artist"));
    EXPECT_NE(std::string::npos, didl.find("<upnp:class>"));

    r = Browse(IdOf("/Music/song.mp3"), "BrowseMetadata", "0", "0", "", "res@size,upnp:album");
    didl = Out(r, "Result");
    // Naming res@size brings in the res element with its protocolInfo and the size; duration, an
    // attribute that was not named, stays out.
    EXPECT_NE(std::string::npos, didl.find("<res protocolInfo=")) << didl;
    EXPECT_NE(std::string::npos, didl.find(" size=\""));
    EXPECT_EQ(std::string::npos, didl.find(" duration=\""));
    EXPECT_NE(std::string::npos, didl.find("<upnp:album>"));
}

TEST_F(ContentDirectoryTest, SearchSubset) {
    struct Case {
        std::string container;
        const char* criteria;
        std::vector<std::string> titles;
    };
    // A search from the root covers the whole tree, and an item that a view lists as well is still
    // found once. The third row also names object.container, yet the two videos are the whole
    // result. "p0" is contained in p00 to p09 but not in p10, and "photo" comes in through the
    // equality.
    const Case cases[] = {
        {"0",
         "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
         {"Alpha", vrx_test::kSongTitle}},
        {"0", "dc:title contains \"ROLL\"", {vrx_test::kSongTitle}},
        {"0",
         "upnp:class = \"object.item.videoItem\" or upnp:class = \"object.container\"",
         {"broken", "clip"}},
        {"0",
         "(dc:title contains \"p0\" or dc:title = \"photo\") and upnp:class derivedfrom "
         "\"object.item.imageItem\"",
         {"p00", "p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08", "p09", "photo"}},
        {IdOf("/Music"), "*", {"Alpha", vrx_test::kSongTitle}},
        {IdOf("/Photos"), "upnp:class derivedfrom \"object.item.audioItem\"", {}},
        // Letter case is folded for ASCII letters only.
        {"0", "upnp:artist = \"ZO\xC3\xAB \xC3\x9CNICODE\"", {vrx_test::kSongTitle}},
        {"0", "upnp:artist = \"zo\xC3\x8B \xC3\xBCnicode\"", {}},
        {"0", "upnp:album contains \"'n'\"", {vrx_test::kSongTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        // Sorted by title, so that the expected lists can be written in a fixed order.
        ActionReply r = Search(c.container, c.criteria, "+dc:title");
        ASSERT_EQ(0, r.error_code) << r.error_description;
        std::vector<std::string> titles = Titles(Out(r, "Result"));
        for (std::string& t : titles) {  // undo the escaping of the one odd title
            if (t.find("Rock") == 0) {
                t = vrx_test::kSongTitle;
            }
        }
        EXPECT_EQ(c.titles, titles);
        EXPECT_EQ(std::to_string(c.titles.size()), Out(r, "TotalMatches"));
    }
}

TEST_F(ContentDirectoryTest, FaultsForUnknownObjectsAndBadArguments) {
    std::string item = IdOf("/clip.mp4");
    struct Case {
        const char* what;
        ActionReply reply;
        int code;
    };
    // The calls run while the table is built, and the loop below inspects the replies. 4294967296
    // is 2^32: cut to 32 bits it would turn into 0, which asks for everything, so it has to be
    // refused. An unknown object is 701 in Browse but 710 in Search, where an existing item gets
    // 710 too because a search needs a container.
    const Case cases[] = {
        {"unknown id", Browse("999999", "BrowseMetadata", "0", "0"), 701},
        {"text id", Browse("abc", "BrowseDirectChildren", "0", "0"), 701},
        {"bad flag", Browse("0", "BrowseEverything", "0", "0"), 402},
        {"flag case", Browse("0", "browsemetadata", "0", "0"), 402},
        {"negative start", Browse("0", "BrowseDirectChildren", "-1", "0"), 402},
        {"count not a number", Browse("0", "BrowseDirectChildren", "0", "ten"), 402},
        {"count past 32 bits", Browse("0", "BrowseDirectChildren", "0", "4294967296"), 402},
        {"metadata from index 1", Browse("0", "BrowseMetadata", "1", "0"), 402},
        {"missing argument", Call("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}}),
         402},
        {"bad sort", Browse("0", "BrowseDirectChildren", "0", "0", "+upnp:genre"), 709},
        {"bad criteria", Search("0", "dc:title ~ \"x\""), 708},
        {"search in an item", Search(item, "*"), 710},
        {"search in nothing", Search("424242", "*"), 710},
        {"bad search sort", Search("0", "*", "dc:title"), 709},
        {"unknown action", Call("DestroyObject", {{"ObjectID", "0"}}), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, c.reply.error_code);
        EXPECT_EQ(500, c.reply.HttpStatus());
        // A fault's body starts with the fault element and not with a response element named after
        // the action, so passing "Browse" also serves the rows that sent something else.
        std::string body = c.reply.Body(ContentDirectory::kServiceType, "Browse");
        EXPECT_NE(std::string::npos,
                  body.find("<errorCode>" + std::to_string(c.code) + "</errorCode>"))
            << body;
        EXPECT_EQ(0u, body.find("<s:Fault><faultcode>s:Client</faultcode>"));
    }
}

TEST_F(ContentDirectoryTest, CapabilitiesAndUpdateId) {
    ActionReply r = Call("GetSearchCapabilities", {});
    // The two lists differ: genre can be searched but not sorted by, and the track number sorted
    // by but not searched.
    EXPECT_EQ("upnp:class,dc:title,dc:creator,upnp:artist,upnp:album,upnp:genre,@refID",
              Out(r, "SearchCaps"));
    EXPECT_EQ("dc:title,dc:date,upnp:album,upnp:originalTrackNumber",
              Out(Call("GetSortCapabilities", {}), "SortCaps"));
    // Compared with the index itself and not with a fixed number, since the value belongs to the
    // index that was just scanned.
    EXPECT_EQ(std::to_string(index_->SystemUpdateId()), Out(Call("GetSystemUpdateID", {}), "Id"));
    EXPECT_EQ(
        "<u:GetSortCapabilitiesResponse xmlns:u=\"urn:schemas-upnp-org:service:"
        "ContentDirectory:1\"><SortCaps>dc:title,dc:date,upnp:album,upnp:originalTrackNumber</"
        "SortCaps></"
        "u:GetSortCapabilitiesResponse>",
        Call("GetSortCapabilities", {})
            .Body(ContentDirectory::kServiceType, "GetSortCapabilities"));
}

// The media folder with the music library and videos, album art on, and
// the live recording's item.
class MusicDirectoryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = MakeTempDir("vrx_music_cds_");
        std::string media = vrx_test::CopyMediaFolder(dir_);
        char real[PATH_MAX];
        // The order of the conditions matters: with no media folder there is nothing to add the
        // library to. real has to be filled in before the playlist is written, because its last
        // entry is an absolute path.
        if (media.empty() || !vrx_test::AddMusicLibrary(media) ||
            ::realpath(media.c_str(), real) == nullptr) {
            return;
        }
        // Playlists: entries relative, with '\', absolute inside the folder,
        // and ones to skip (outside, a URL, not indexed, a repeat).
        ::mkdir((media + "/Lists").c_str(), 0755);
        // Of ten entries four are kept: b.mp3, a.mp3, song.mp3 and main.mp4. Relative paths start
        // from Lists, so ../../outside.mp3 leaves the media folder. The byte order mark, the lines
        // with # and the one CRLF ending have to be coped with, and the second b.mp3 adds no
        // entry.
        vrx_test::WriteFile(media + "/Lists/list.m3u8",
                            "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,Two\n../Album/b.mp3\n"
                            "./../Album/./a.mp3\r\n..\\Music\\song.mp3\n../../outside.mp3\n"
                            "/etc/passwd\nhttp://host.invalid/x.mp3\nmissing.mp3\n"
                            "../Album/cover.jpg\n../Album/b.mp3\n" +
                                std::string(real) + "/Video/main.mp4\n");
        // The ending in capitals still makes a playlist, and one without entries is listed all the
        // same, as a container with 0 children.
        vrx_test::WriteFile(media + "/Lists/empty.M3U", "#EXTM3U\n");
        index_ = new MediaIndex();
        std::string error;
        // The fourth argument is the art folder. It lies under dir_, so TearDownTestSuite removes
        // it along with the database and the media.
        if (!index_->Open(dir_ + "/index.db", real, error, dir_ + "/art")) {
            delete index_;
            index_ = nullptr;
            return;
        }
        index_->Scan();
    }
    static void TearDownTestSuite() {
        delete index_;
        index_ = nullptr;
        RemoveTree(dir_);
    }
    void SetUp() override { ASSERT_NE(nullptr, index_) << "no media index"; }

    ActionReply Browse(const std::string& id, const std::string& flag, const std::string& start,
                       const std::string& count, const std::string& sort = "",
                       const std::string& filter = "*", bool live = true) {
        // live is on by default in this fixture, so a listing of the root starts with the live
        // item; a test that wants the plain root has to pass false.
        ContentDirectory cds(*index_, live);
        return cds.Handle("Browse",
                          {{"ObjectID", id},
                           {"BrowseFlag", flag},
                           {"Filter", filter},
                           {"StartingIndex", start},
                           {"RequestedCount", count},
                           {"SortCriteria", sort}},
                          kBase);
    }
    // Looks the path up and reads the object through BrowseMetadata, so a test gets the item as a
    // client would, already checked for being well formed. The filter is passed on, which lets a
    // test ask for single properties.
    std::string Didl(const std::string& path, const std::string& filter = "*") {
        MediaObject o;
        EXPECT_TRUE(index_->GetByPath(path, o)) << path;
        ActionReply r = Browse(o.id, "BrowseMetadata", "0", "0", "", filter);
        EXPECT_EQ(0, r.error_code) << r.error_description;
        std::string didl = ContentDirectoryTest::Out(r, "Result");
        EXPECT_TRUE(ContentDirectoryTest::WellFormed(didl)) << didl;
        return didl;
    }
    std::string Id(const std::string& path) {
        MediaObject o;
        EXPECT_TRUE(index_->GetByPath(path, o)) << path;
        return o.id;
    }

    static std::string dir_;
    static MediaIndex* index_;
};

std::string MusicDirectoryTest::dir_;
MediaIndex* MusicDirectoryTest::index_ = nullptr;

TEST_F(MusicDirectoryTest, TracksCarryTheirTagsAndAlbumArt) {
    std::string didl = Didl("/Album/a.mp3");
    MediaObject one;
    ASSERT_TRUE(index_->GetByPath("/Album/a.mp3", one));
    // The URL below is built from this value, so the test stops here if the track has no art.
    ASSERT_FALSE(one.art.empty());
    std::string art_url = std::string(kBase) + AlbumArt::RequestPath(one.art);
    for (const std::string& want :
         {std::string("<dc:date>2001-05-06</dc:date>"),
          std::string("<upnp:artist role=\"AlbumArtist\">Various &amp; Co</upnp:artist>"),
          std::string("<upnp:author role=\"Composer\">A. Composer</upnp:author>"),
          std::string("<upnp:album>Album A</upnp:album>"),
          std::string("<upnp:genre>Test Genre</upnp:genre>"),
          std::string("<upnp:originalTrackNumber>1</upnp:originalTrackNumber>"),
          "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">" + art_url + "</upnp:albumArtURI>",
          "<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;"
          "DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00D00000000000000000000000000000\">" +
              art_url + "</res>"}) {
        EXPECT_NE(std::string::npos, didl.find(want)) << want << "\n" << didl;
    }
    // Asked for by name only.
    didl = Didl("/Album/a.mp3", "upnp:albumArtURI");
    EXPECT_NE(std::string::npos, didl.find("<upnp:albumArtURI")) << didl;
    EXPECT_EQ(std::string::npos, didl.find("upnp:genre"));
    EXPECT_EQ(std::string::npos, didl.find("<res"));
    // No tags, no art: none of the elements.
    didl = Didl("/Music/alpha.mp3");
    for (const char* absent :
         {"upnp:genre", "upnp:albumArtURI", "upnp:originalTrackNumber", "role=", "JPEG_TN"}) {
        EXPECT_EQ(std::string::npos, didl.find(absent)) << absent << "\n" << didl;
    }
}

TEST_F(MusicDirectoryTest, AlbumsSortByDiscAndTrack) {
    std::string album = Id("/Album");
    struct Case {
        const char* sort;
        std::vector<std::string> titles;
    };
    // Without a sort an album comes in track order, which is told apart from title order (One,
    // Three, Two). In the last row all three share the album, so the date decides, newest first,
    // and the title settles equal dates.
    const Case cases[] = {{"", {"One", "Two", "Three"}},
                          {"+upnp:originalTrackNumber", {"One", "Two", "Three"}},
                          {"-upnp:originalTrackNumber", {"Three", "Two", "One"}},
                          {"+dc:title", {"One", "Three", "Two"}},
                          {"+upnp:album,-dc:date,+dc:title", {"Three", "Two", "One"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        ActionReply r = Browse(album, "BrowseDirectChildren", "0", "0", c.sort);
        ASSERT_EQ(0, r.error_code);
        EXPECT_EQ(c.titles, ContentDirectoryTest::Titles(ContentDirectoryTest::Out(r, "Result")));
    }
    ContentDirectory cds(*index_);
    // The tag reads "Test Genre" and the criteria are in small letters, so the match depends on
    // ignoring letter case for an equality too, not just for contains.
    ActionReply found = cds.Handle("Search",
                                   {{"ContainerID", "0"},
                                    {"SearchCriteria", "upnp:genre = \"test genre\""},
                                    {"Filter", "*"},
                                    {"StartingIndex", "0"},
                                    {"RequestedCount", "0"},
                                    {"SortCriteria", "+upnp:originalTrackNumber"}},
                                   kBase);
    ASSERT_EQ(0, found.error_code) << found.error_description;
    EXPECT_EQ("3", ContentDirectoryTest::Out(found, "TotalMatches"));
}

TEST_F(MusicDirectoryTest, SubtitlesAreOfferedWithTheTypesClientsTake) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The type follows from the ending: .ass and .ssa share one, while .sub and a path with no
    // ending at all both give text/plain.
    const Case types[] = {{"/a/x.srt", "text/srt"}, {"/x.smi", "smi/caption"},
                          {"/x.ass", "text/x-ssa"}, {"/x.ssa", "text/x-ssa"},
                          {"/x.vtt", "text/vtt"},   {"/x.sub", "text/plain"},
                          {"/x", "text/plain"}};
    for (const Case& c : types) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.type, DidlLite::SubtitleMime(c.path));
    }
    const Case items[] = {{"/Video/movie.mkv", "text/x-ssa"}, {"/Video/main.mp4", "text/vtt"}};
    for (const Case& c : items) {
        SCOPED_TRACE(c.path);
        std::string sub = std::string(c.path);
        // Builds the subtitle's path from the video's by swapping the ending: /Video/main.mp4 with
        // text/vtt becomes /Video/main.vtt, and /Video/movie.mkv becomes /Video/movie.ass.
        sub = sub.substr(0, sub.rfind('.')) + (std::string(c.type) == "text/vtt" ? ".vtt" : ".ass");
        EXPECT_NE(std::string::npos,
                  Didl(c.path).find(std::string("<res protocolInfo=\"http-get:*:") + c.type +
                                    ":*\">" + kBase + sub + "</res>"))
            << Didl(c.path);
    }
}

TEST_F(MusicDirectoryTest, VideosNameTheDlnaProfileTheyMeet) {
    struct Case {
        const char* path;
        const char* profile;  // empty: none
    };
    const Case cases[] = {{"/clip.mp4", "AVC_MP4_HP_HD_AAC"},
                          {"/Video/main.mp4", "AVC_MP4_MP_SD_AAC_MULT5"},
                          {"/Video/main.ts", "AVC_TS_MP_SD_AAC_MULT5_ISO"},
                          {"/Video/dvd.mpg", "MPEG_PS_PAL"},
                          {"/Video/movie.mkv", ""},
                          {"/broken.mp4", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string didl = Didl(c.path);
        // The video's own res: its frame's thumbnail (JPEG_TN) follows it.
        size_t pn = didl.substr(0, didl.find("</res>")).find("DLNA.ORG_PN=");
        // pn comes from the text up to the first closing res, so a row without a profile is not
        // upset by the profile name that the thumbnail carries.
        if (*c.profile == '\0') {
            EXPECT_EQ(std::string::npos, pn) << didl;
        } else {
            // The semicolon ends the name, so a longer profile name that starts the same way does
            // not pass.
            EXPECT_NE(std::string::npos, didl.find(std::string("DLNA.ORG_PN=") + c.profile + ";"))
                << didl;
        }
    }
}

// The limits of each profile family, one step inside and one outside.
TEST(DlnaProfileTest, VideoProfileLimits) {
    // The starting point for the rows: 720 by 576 at 25 frames a second and 10 Mbit/s, with six
    // channels of AAC. The frame rate is in thousandths and the level in tenths, so 30 is level
    // 3.0. ts_packet_size is left untouched, which the row "TS size unknown" makes use of.
    MediaInfo sd;
    sd.video_codec = "h264";
    sd.video_profile = 77;
    sd.video_level = 30;
    sd.width = 720;
    sd.height = 576;
    sd.frame_rate_milli = 25000;
    sd.bitrate = 10000000;
    sd.audio_codec = "aac";
    sd.audio_profile = 1;
    sd.channels = 6;
    sd.sample_rate = 48000;
    struct Case {
        const char* what;
        const char* mime;
        MediaInfo info;
        const char* profile;
    };
    // Returns a changed copy, so sd stays the same for the rows that follow. The parameter is a
    // plain function pointer, so a lambda passed in cannot capture anything.
    auto with = [&](void (*change)(MediaInfo&)) {
        MediaInfo i = sd;
        change(i);
        return i;
    };
    // The rows from "level 3.1" to "plain baseline" change one field each, so an empty result is
    // down to that field: 721 wide against 720, or a bit rate of 10000001 against 10000000.
    const Case cases[] = {
        {"main SD", "video/mp4", sd, "AVC_MP4_MP_SD_AAC_MULT5"},
        {"level 3.1", "video/mp4", with([](MediaInfo& i) { i.video_level = 31; }), ""},
        {"721 wide", "video/mp4", with([](MediaInfo& i) { i.width = 721; }), ""},
        {"bit rate", "video/mp4", with([](MediaInfo& i) { i.bitrate = 10000001; }), ""},
        {"HE-AAC", "video/mp4", with([](MediaInfo& i) { i.audio_profile = 4; }), ""},
        {"7 channels", "video/mp4", with([](MediaInfo& i) { i.channels = 7; }), ""},
        {"plain baseline", "video/mp4", with([](MediaInfo& i) { i.video_profile = 66; }), ""},
        {"high HD stereo", "video/mp4", with([](MediaInfo& i) {
             i.video_profile = 100;
             i.video_level = 41;
             i.width = 1920;
             i.height = 1080;
             i.channels = 2;
             i.bitrate = 20000000;
         }),
         "AVC_MP4_HP_HD_AAC"},
        {"level 4.2", "video/mp4", with([](MediaInfo& i) {
             // Level 41 passes in the row before and this one is a step above it. The picture is
             // smaller and the bit rate lower than there, so neither of them can be the reason for
             // the refusal.
             i.video_profile = 100;
             i.video_level = 42;
             i.channels = 2;
         }),
         ""},
        {"HD 5.1", "video/mp4", with([](MediaInfo& i) {
             // channels stays at 6 from sd, and in an MP4 file this HD picture gets no profile
             // with it; the "TS HD" row below has six channels too and does get one.
             i.video_level = 40;
             i.width = 1280;
             i.height = 720;
         }),
         ""},
        {"CIF 15", "video/mp4", with([](MediaInfo& i) {
             // Profile 578 gets the baseline names, while the row with 66 gets none. The two CIF
             // rows share the picture size and differ in frame rate, level and bit rate: 15 frames
             // and 520000 here, 30 frames and 940000 in the next.
             i.video_profile = 578;
             i.video_level = 12;
             i.width = 352;
             i.height = 288;
             i.frame_rate_milli = 15000;
             i.bitrate = 520000;
             i.channels = 2;
         }),
         "AVC_MP4_BL_CIF15_AAC_520"},
        {"CIF 30", "video/mp4", with([](MediaInfo& i) {
             i.video_profile = 578;
             i.video_level = 13;
             i.width = 352;
             i.height = 288;
             i.frame_rate_milli = 30000;
             i.bitrate = 940000;
             i.channels = 2;
         }),
         "AVC_MP4_BL_CIF30_AAC_940"},
        {"TS 192", "video/mp2t", with([](MediaInfo& i) { i.ts_packet_size = 192; }),
         "AVC_TS_MP_SD_AAC_MULT5_T"},
        {"TS HD", "video/mp2t", with([](MediaInfo& i) {
             // The packet size picks the ending of the name: 188 gives _ISO here, 192 in the row
             // before gives _T, and the row after, with no size set, gets no profile at all.
             i.ts_packet_size = 188;
             i.video_level = 40;
             i.width = 1920;
             i.height = 1080;
         }),
         "AVC_TS_MP_HD_AAC_MULT5_ISO"},
        {"TS size unknown", "video/mp2t", sd, ""},
        {"matroska", "video/x-matroska", sd, ""},
        {"PS bit rate", "video/mpeg", with([](MediaInfo& i) {
             // One bit a second over the 9800000 that the next row passes with; in all else the
             // two rows are the same.
             i.video_codec = "mpeg2video";
             i.audio_codec = "ac3";
             i.bitrate = 9800001;
         }),
         ""},
        {"PAL", "video/mpeg", with([](MediaInfo& i) {
             i.video_codec = "mpeg2video";
             i.audio_codec = "ac3";
             i.bitrate = 9800000;
         }),
         "MPEG_PS_PAL"},
        {"NTSC", "video/mpeg", with([](MediaInfo& i) {
             // Picture height and frame rate set the two variants apart: 480 lines at 29.97 here,
             // and 576 at 25, taken over from sd, in the row before. A width of 704 passes like
             // 720, but the 640 of the next row does not.
             i.video_codec = "mpeg2video";
             i.audio_codec = "mp2";
             i.height = 480;
             i.width = 704;
             i.frame_rate_milli = 29970;
             i.bitrate = 5000000;
         }),
         "MPEG_PS_NTSC"},
        {"PS 640 wide", "video/mpeg", with([](MediaInfo& i) {
             i.video_codec = "mpeg2video";
             i.audio_codec = "mp2";
             i.width = 640;
             i.bitrate = 5000000;
         }),
         ""},
        {"MPEG-1", "video/mpeg", with([](MediaInfo& i) {
             i.video_codec = "mpeg1video";
             i.audio_codec = "mp2";
             i.width = 352;
             i.height = 288;
             i.bitrate = 1500000;
         }),
         "MPEG1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.profile, DlnaProfile::ProfileName(c.mime, c.info));
    }
}

// Attribute `attr` of every <`tag` ...> element of a DIDL-Lite text, in order.
std::vector<std::string> Attrs(const std::string& didl, const std::string& tag,
                               const std::string& attr) {
    std::vector<std::string> values;
    // The space after the tag name keeps a longer name with the same beginning from matching.
    for (size_t pos = didl.find("<" + tag + " "); pos != std::string::npos;
         pos = didl.find("<" + tag + " ", pos + 1)) {
        // Cuts the element off at its first closing bracket, so such a bracket inside an attribute
        // value has to be written escaped for this to work.
        std::string head = didl.substr(pos, didl.find('>', pos) - pos);
        size_t at = head.find(" " + attr + "=\"");
        // Skips the space, the name, the equals sign and the quote: for id that is 2 + 3 = 5
        // characters. When the attribute is missing the sum has no meaning, and the statement
        // below does not use it.
        size_t from = at + attr.size() + 3;
        // A missing attribute gives an empty string and not a gap, so separate calls for id,
        // parentID and refID return lists that line up by index.
        values.push_back(at == std::string::npos
                             ? std::string()
                             : XmlText::Unescape(head.substr(from, head.find('"', from) - from)));
    }
    return values;
}

// Each view lists every item of its kind exactly once (by its folder tree
// id), each list's items carry the list's ids, and childCount and
// TotalMatches agree with what is listed.
TEST_F(MusicDirectoryTest, ViewsListEveryItemOfItsKind) {
    ContentDirectory cds(*index_);
    // Gives the reference to measure the views by: the ids that a search from the root finds for a
    // class, sorted because a view delivers the same items in another order.
    auto in_tree = [&](const std::string& cls) {
        ActionReply r = cds.Handle("Search",
                                   {{"ContainerID", "0"},
                                    {"SearchCriteria", "upnp:class derivedfrom \"" + cls + "\""},
                                    {"Filter", "*"},
                                    {"StartingIndex", "0"},
                                    {"RequestedCount", "0"},
                                    {"SortCriteria", ""}},
                                   kBase);
        std::vector<std::string> ids = Attrs(ContentDirectoryTest::Out(r, "Result"), "item", "id");
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // The items of a list, checked against its ids; their folder tree ids.
    auto list_items = [&](const std::string& list, size_t child_count) {
        // An id inside a list is the list's id, a slash and the folder tree id, and the last part
        // is repeated as refID: tree item 7 in music.all would be music.all/7. The refIDs are
        // returned, so that the caller can compare them with the tree.
        ActionReply r = Browse(list, "BrowseDirectChildren", "0", "0");
        EXPECT_EQ(0, r.error_code) << list;
        std::string didl = ContentDirectoryTest::Out(r, "Result");
        EXPECT_TRUE(ContentDirectoryTest::WellFormed(didl)) << didl;
        std::vector<std::string> ids = Attrs(didl, "item", "id");
        std::vector<std::string> parents = Attrs(didl, "item", "parentID");
        std::vector<std::string> refs = Attrs(didl, "item", "refID");
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(list + "/" + refs[i], ids[i]);
            EXPECT_EQ(list, parents[i]);
        }
        EXPECT_EQ(child_count, refs.size()) << list;
        EXPECT_EQ(std::to_string(refs.size()), ContentDirectoryTest::Out(r, "TotalMatches"));
        return refs;
    };
    struct View {
        const char* id;
        const char* cls;
        bool grouped;  // a container per value, each a list
        size_t groups;
    };
    // An ungrouped view holds its items directly. A grouped one holds a level of containers first,
    // and groups is the number of them expected; for the ungrouped rows that 0 is not looked at.
    const View views[] = {{"music.all", "object.item.audioItem", false, 0},
                          {"music.artists", "object.item.audioItem", true, 3},
                          {"music.albums", "object.item.audioItem", true, 3},
                          {"music.genres", "object.item.audioItem", true, 2},
                          {"videos", "object.item.videoItem", false, 0},
                          {"photos", "object.item.imageItem", true, 1}};
    for (const View& v : views) {
        SCOPED_TRACE(v.id);
        MediaObject view;
        ASSERT_TRUE(index_->Get(v.id, view));
        EXPECT_EQ(index_->SystemUpdateId(), view.update_id);
        std::vector<std::string> refs;
        if (!v.grouped) {
            refs = list_items(v.id, static_cast<size_t>(view.child_count));
        } else {
            ActionReply r = Browse(v.id, "BrowseDirectChildren", "0", "0");
            ASSERT_EQ(0, r.error_code);
            std::string didl = ContentDirectoryTest::Out(r, "Result");
            std::vector<std::string> lists = Attrs(didl, "container", "id");
            std::vector<std::string> counts = Attrs(didl, "container", "childCount");
            EXPECT_EQ(v.groups, lists.size()) << didl;
            EXPECT_EQ(std::to_string(lists.size()), ContentDirectoryTest::Out(r, "TotalMatches"));
            for (size_t i = 0; i < lists.size(); ++i) {
                EXPECT_EQ(v.id, Attrs(didl, "container", "parentID")[i]);
                // Each list is held to the childCount that its own container announced, and its
                // items join those of the other groups for the comparison below.
                std::vector<std::string> got = list_items(lists[i], std::stoul(counts[i]));
                refs.insert(refs.end(), got.begin(), got.end());
            }
        }
        std::sort(refs.begin(), refs.end());
        // Both lists are sorted and keep repeats, so an item that the view lacks, or that is
        // listed in two groups, makes them differ.
        EXPECT_EQ(in_tree(v.cls), refs);
        // Two empty lists would be equal as well, so the view must have found something.
        EXPECT_FALSE(refs.empty());
    }
}

TEST_F(MusicDirectoryTest, ViewListsPageSortSearchAndRefuseUnknownIds) {
    const std::string album = ViewId::ListId(ViewId::Group::kAlbum, vrx_test::kAlbum);
    EXPECT_EQ("music.albums/Album A", album);
    ActionReply r = Browse(album, "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    std::string didl = ContentDirectoryTest::Out(r, "Result");
    EXPECT_EQ((std::vector<std::string>{"One", "Two", "Three"}),
              ContentDirectoryTest::Titles(didl));
    EXPECT_EQ(std::string::npos, didl.find("<container")) << didl;
    // Descending titles are Two, Three, One, so one entry from index 1 is Three, and the total
    // still counts all three.
    r = Browse(album, "BrowseDirectChildren", "1", "1", "-dc:title");
    EXPECT_EQ((std::vector<std::string>{"Three"}),
              ContentDirectoryTest::Titles(ContentDirectoryTest::Out(r, "Result")));
    EXPECT_EQ("3", ContentDirectoryTest::Out(r, "TotalMatches"));
    // An item of a list, by its own id: the list is its parent.
    std::string two = album + "/" + Id("/Album/b.mp3");
    // The id and parentID stay inside the list, while refID leads back to the same file in the
    // folder tree.
    r = Browse(two, "BrowseMetadata", "0", "0");
    ASSERT_EQ(0, r.error_code);
    didl = ContentDirectoryTest::Out(r, "Result");
    EXPECT_NE(std::string::npos,
              didl.find("<item id=\"" + two + "\" parentID=\"" + album +
                        "\" restricted=\"1\" refID=\"" + Id("/Album/b.mp3") + "\">"))
        << didl;
    EXPECT_NE(std::string::npos, didl.find("<upnp:originalTrackNumber>3<")) << didl;
    // The album's metadata: a music album below Albums.
    r = Browse(album, "BrowseMetadata", "0", "0");
    EXPECT_NE(std::string::npos,
              ContentDirectoryTest::Out(r, "Result")
                  .find("<container id=\"music.albums/Album A\" parentID=\"music.albums\" "
                        "restricted=\"1\" childCount=\"3\" searchable=\"1\"><dc:title>Album "
                        "A</dc:title><upnp:class>object.container.album.musicAlbum</upnp:class>"))
        << ContentDirectoryTest::Out(r, "Result");
    // Search in a list finds its items under the list's ids.
    ContentDirectory cds(*index_);
    // The title "Two" is found by "two", and the sole match comes back with the genre list as the
    // first part of its id, not with its bare folder tree id.
    ActionReply found = cds.Handle("Search",
                                   {{"ContainerID", "music.genres/Test Genre"},
                                    {"SearchCriteria", "dc:title = \"two\""},
                                    {"Filter", "*"},
                                    {"StartingIndex", "0"},
                                    {"RequestedCount", "0"},
                                    {"SortCriteria", ""}},
                                   kBase);
    ASSERT_EQ(0, found.error_code);
    EXPECT_EQ("1", ContentDirectoryTest::Out(found, "TotalMatches"))
        << ContentDirectoryTest::Out(found, "Result");
    EXPECT_EQ((std::vector<std::string>{"music.genres/Test Genre/" + Id("/Album/b.mp3")}),
              Attrs(ContentDirectoryTest::Out(found, "Result"), "item", "id"));
    // An artist named like an object id is a list, not an item.
    ViewId parsed;
    // Below a grouped view the part after the slash is a name, even when it is all digits; below
    // music.all, which has no groups, the same digits would be read as an item.
    ASSERT_TRUE(ViewId::Parse("music.artists/12", parsed));
    EXPECT_EQ(ViewId::Kind::kList, parsed.kind);
    EXPECT_EQ("12", parsed.name);
    // A slash separates the parts of an id, so one inside a name is written %2F, and the percent
    // sign itself becomes %25.
    EXPECT_EQ("music.artists/A%2FB%25", ViewId::ListId(ViewId::Group::kArtist, "A/B%"));
    // Other spellings of an existing id are refused, not decoded: a space as %20, %2f in small
    // letters, a number with a leading zero. So are real items of the wrong kind, such as the
    // video clip below music.all, and a track below itself inside an album.
    for (const std::string& bad :
         {std::string("music.albums/No such album"), std::string("music.all/999999"),
          "music.all/" + Id("/clip.mp4"), "videos/" + Id("/Album/a.mp3"),
          std::string("music.albums/Album%20A"), std::string("music.albums/A%2"),
          std::string("music.albums/A%2f"), std::string("music.all/01"), std::string("musicx"),
          std::string("Music"), std::string("photos/"),
          "music.albums/" + Id("/Album/a.mp3") + "/" + Id("/Album/a.mp3"), std::string("")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(701, Browse(bad, "BrowseMetadata", "0", "0").error_code);
    }
}

// A photo carries a JPEG_TN thumbnail as its second res (and as album art),
// a video one of a frame as album art (and a res after its own), made at
// scan time and kept in the art folder.
TEST_F(MusicDirectoryTest, PhotosAndVideosCarryAThumbnail) {
    for (const char* path : {"/Photos/photo.jpg", "/Photos/icon.png", "/Video/main.mp4"}) {
        SCOPED_TRACE(path);
        MediaObject photo;
        ASSERT_TRUE(index_->GetByPath(path, photo));
        ASSERT_FALSE(photo.art.empty());
        std::string url = std::string(kBase) + AlbumArt::RequestPath(photo.art);
        std::string didl = Didl(path);
        // Looks for the URL as the text of a res element, which makes it the address of the file
        // itself; the positions are compared below because the thumbnail has to come after it.
        size_t full = didl.find(std::string("\">") + kBase + path + "</res>");
        size_t thumb = didl.find(
            "<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;"
            "DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00D00000000000000000000000000000\">" +
            url + "</res>");
        EXPECT_NE(std::string::npos, full) << didl;
        EXPECT_NE(std::string::npos, thumb) << didl;
        EXPECT_LT(full, thumb);
        std::string file;
        // The path used in the URL must lead to a file on disk, and that file must begin with the
        // JPEG start bytes, for the PNG and the video as well as for the photo.
        ASSERT_TRUE(index_->ResolveArt(AlbumArt::RequestPath(photo.art), file));
        EXPECT_EQ(0u, vrx_test::ReadFile(file).find("\xFF\xD8\xFF"));
        EXPECT_NE(std::string::npos,
                  didl.find("<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">" + url + "<"));
    }
    // This video is in the index like the others, but no thumbnail came of it, and art stays
    // empty.
    MediaObject broken;
    ASSERT_TRUE(index_->GetByPath("/broken.mp4", broken));
    EXPECT_TRUE(broken.art.empty());
}

// A playlist lists the indexed items it names inside the media folder, in
// its order, each once, under ids of its own.
TEST_F(MusicDirectoryTest, PlaylistsListTheItemsTheyName) {
    const std::string list = Id("/Lists/list.m3u8");
    // The playlist is reached as a child of its folder, where it appears as a container with the
    // four entries already counted.
    ActionReply r = Browse(Id("/Lists"), "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    std::string didl = ContentDirectoryTest::Out(r, "Result");
    EXPECT_NE(std::string::npos,
              didl.find("<container id=\"" + list + "\" parentID=\"" + Id("/Lists") +
                        "\" restricted=\"1\" childCount=\"4\" searchable=\"1\"><dc:title>list"
                        "</dc:title><upnp:class>object.container.playlistContainer</upnp:class>"))
        << didl;
    EXPECT_NE(std::string::npos, didl.find("childCount=\"0\" searchable=\"1\"><dc:title>empty<"))
        << didl;
    r = Browse(list, "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    didl = ContentDirectoryTest::Out(r, "Result");
    EXPECT_TRUE(ContentDirectoryTest::WellFormed(didl)) << didl;
    // The order is that of the file, and the repeat of b.mp3 near its end leaves Two in first
    // place. The text is unescaped before the titles are cut out, so the song's title can be
    // compared in its plain form.
    EXPECT_EQ((std::vector<std::string>{"Two", "One", vrx_test::kSongTitle, "main"}),
              ContentDirectoryTest::Titles(XmlText::Unescape(didl)));
    EXPECT_EQ("4", ContentDirectoryTest::Out(r, "TotalMatches"));
    const std::string two = list + "/" + Id("/Album/b.mp3");
    EXPECT_EQ(two, Attrs(didl, "item", "id").at(0));
    EXPECT_EQ(Id("/Album/b.mp3"), Attrs(didl, "item", "refID").at(0));
    EXPECT_EQ(list, Attrs(didl, "item", "parentID").at(0));
    // By title the order is main, One, the song, Two, with letter case ignored; byte order would
    // put main last. Two entries from index 1 are therefore One and the song.
    r = Browse(list, "BrowseDirectChildren", "1", "2", "+dc:title");
    EXPECT_EQ(
        (std::vector<std::string>{"One", vrx_test::kSongTitle}),
        ContentDirectoryTest::Titles(XmlText::Unescape(ContentDirectoryTest::Out(r, "Result"))));
    EXPECT_EQ("4", ContentDirectoryTest::Out(r, "TotalMatches"));
    r = Browse(two, "BrowseMetadata", "0", "0");
    ASSERT_EQ(0, r.error_code);
    EXPECT_NE(std::string::npos, ContentDirectoryTest::Out(r, "Result").find("<dc:title>Two<"));
    ContentDirectory cds(*index_);
    // Of the four entries main.mp4 is a video, so three match. By title One comes first, which is
    // a.mp3, under its id in the list.
    ActionReply found =
        cds.Handle("Search",
                   {{"ContainerID", list},
                    {"SearchCriteria", "upnp:class derivedfrom \"object.item.audioItem\""},
                    {"Filter", "*"},
                    {"StartingIndex", "0"},
                    {"RequestedCount", "0"},
                    {"SortCriteria", "+dc:title"}},
                   kBase);
    ASSERT_EQ(0, found.error_code);
    EXPECT_EQ("3", ContentDirectoryTest::Out(found, "TotalMatches"));
    EXPECT_EQ(list + "/" + Id("/Album/a.mp3"),
              Attrs(ContentDirectoryTest::Out(found, "Result"), "item", "id").at(0));
    // Named by no playlist, or not a playlist: unknown.
    for (const std::string& bad :
         {list + "/" + Id("/Music/alpha.mp3"), list + "/999999",
          Id("/Album") + "/" + Id("/Album/a.mp3"), list + "/0" + Id("/Album/a.mp3")}) {
        SCOPED_TRACE(bad);
        // A real item is not enough: alpha.mp3 exists but is not in the playlist, and an ordinary
        // folder such as Album gives its items no second id. A zero put before a valid number is
        // refused as well.
        EXPECT_EQ(701, Browse(bad, "BrowseMetadata", "0", "0").error_code);
    }
}

// With a live recording, its item comes first in the root: no size, no
// duration, no seeking; paging and counts take it in.
TEST_F(MusicDirectoryTest, TheLiveRecordingIsTheRootsFirstItem) {
    // live is on here through the default of Browse, and this full listing is the measure for the
    // pages below.
    ActionReply all = Browse("0", "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, all.error_code);
    std::string didl = ContentDirectoryTest::Out(all, "Result");
    EXPECT_TRUE(ContentDirectoryTest::WellFormed(didl));
    std::vector<std::string> titles = ContentDirectoryTest::Titles(didl);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(ContentDirectory::kLiveTitle, titles[0]);
    // Position 0 makes this the very start of the document, and the item is spelled out in full up
    // to its end, so an added size or duration attribute would break the match.
    EXPECT_EQ(0u,
              didl.find(std::string(
                  "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                  "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                  "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"><item id=\"live\" "
                  "parentID=\"0\" restricted=\"1\"><dc:title>Live recording</dc:title>"
                  "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:"
                  "video/x-avi:DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="
                  "01100000000000000000000000000000\">http://10.0.0.1:12345/livestream.avi"
                  "</res></item>")))
        << didl;
    size_t total = titles.size();
    EXPECT_EQ(std::to_string(total), ContentDirectoryTest::Out(all, "TotalMatches"));
    // The same request with live off has to give exactly one entry fewer.
    ActionReply bare = Browse("0", "BrowseDirectChildren", "0", "0", "", "*", false);
    std::vector<std::string> plain =
        ContentDirectoryTest::Titles(ContentDirectoryTest::Out(bare, "Result"));
    EXPECT_EQ(total - 1, plain.size());
    struct Page {
        const char* start;
        const char* count;
        size_t first;  // index into `titles`
        size_t returned;
    };
    // Each page must equal a slice of the full listing, so the live item takes part in the
    // counting: 0+1 is that item alone, 0+3 mixes it with two ordinary children, 1+2 leaves it
    // out, and 3 with no limit takes the remaining total - 3.
    const Page pages[] = {
        {"0", "1", 0, 1}, {"0", "3", 0, 3}, {"1", "2", 1, 2}, {"3", "0", 3, total - 3}};
    for (const Page& p : pages) {
        SCOPED_TRACE(std::string(p.start) + "+" + p.count);
        ActionReply r = Browse("0", "BrowseDirectChildren", p.start, p.count);
        ASSERT_EQ(0, r.error_code);
        std::vector<std::string> got =
            ContentDirectoryTest::Titles(ContentDirectoryTest::Out(r, "Result"));
        EXPECT_EQ(std::vector<std::string>(titles.begin() + p.first,
                                           titles.begin() + p.first + p.returned),
                  got);
        EXPECT_EQ(std::to_string(total), ContentDirectoryTest::Out(r, "TotalMatches"));
    }
    ActionReply meta = Browse("live", "BrowseMetadata", "0", "0");
    ASSERT_EQ(0, meta.error_code);
    EXPECT_NE(std::string::npos, ContentDirectoryTest::Out(meta, "Result").find("DLNA.ORG_OP=00"));
    // With live off the id "live" is answered like one that names nothing.
    EXPECT_EQ(701, Browse("live", "BrowseMetadata", "0", "0", "", "*", false).error_code);
}

TEST(ConnectionManagerTest, AnswersForTheOneOutputConnection) {
    ActionReply info = ConnectionManager::Handle("GetProtocolInfo", {});
    ASSERT_EQ(0, info.error_code);
    ASSERT_EQ(2u, info.outputs.size());
    EXPECT_EQ("Source", info.outputs[0].first);
    EXPECT_NE(std::string::npos,
              info.outputs[0].second.find("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;"));
    EXPECT_NE(std::string::npos,
              info.outputs[0].second.find("http-get:*:video/mp4:DLNA.ORG_OP=01"));
    // The second output is the Sink list of the UPnP action, which is empty because a server that
    // only sends media accepts none.
    EXPECT_EQ("", info.outputs[1].second);
    ActionReply ids = ConnectionManager::Handle("GetCurrentConnectionIDs", {});
    EXPECT_EQ("0", ids.outputs.at(0).second);
    ActionReply cur =
        ConnectionManager::Handle("GetCurrentConnectionInfo", {{"ConnectionID", "0"}});
    ASSERT_EQ(0, cur.error_code);
    // The outputs follow the argument order that UPnP gives for this action, in which index 5 is
    // Direction.
    EXPECT_EQ("Output", cur.outputs.at(5).second);
    // The three failures are kept apart: 706 for a connection other than 0, 402 when the id is
    // left out, and 401 for an action that is not offered.
    EXPECT_EQ(
        706,
        ConnectionManager::Handle("GetCurrentConnectionInfo", {{"ConnectionID", "1"}}).error_code);
    EXPECT_EQ(402, ConnectionManager::Handle("GetCurrentConnectionInfo", {}).error_code);
    EXPECT_EQ(401, ConnectionManager::Handle("PrepareForConnection", {}).error_code);
}

}  // namespace
}  // namespace mediahost
