#include "apps/mediahost/dlna/ContentDirectory.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "apps/mediahost/catalog/MediaIndex.h"
#include "apps/mediahost/dlna/ConnectionManager.h"
#include "tests/mediahost/MediaFiles.h"
#include "utils/XmlParser.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;

constexpr const char* kBase = "http://10.0.0.1:12345";
constexpr int kPagedFiles = 25;

// Every case works on the same index: nothing here changes the folder.
class ContentDirectoryTest : public ::testing::Test {
  protected:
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
            std::snprintf(name, sizeof name, "/p%02d.png", i);
            vrx_test::Run("cp '" + media + "/Photos/icon.png' '" + paged + name + "'");
            // Dates run against the names, so the two sorts differ.
            vrx_test::SetMtime(paged + name, 1500000000L - i * 60);
        }
        char real[PATH_MAX];
        if (::realpath(media.c_str(), real) == nullptr) {
            return;
        }
        index_ = new MediaIndex();
        std::string error;
        if (!index_->Open(dir_ + "/index.db", real, error)) {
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

    ActionReply Call(const std::string& action, ActionArguments args) {
        ContentDirectory cds(*index_);
        return cds.Handle(action, args, kBase);
    }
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
    ActionReply Search(const std::string& id, const std::string& criteria,
                       const std::string& sort = "") {
        return Call("Search", {{"ContainerID", id},
                               {"SearchCriteria", criteria},
                               {"Filter", "*"},
                               {"StartingIndex", "0"},
                               {"RequestedCount", "0"},
                               {"SortCriteria", sort}});
    }
    std::string IdOf(const std::string& path) {
        MediaObject o;
        EXPECT_TRUE(index_->GetByPath(path, o)) << path;
        return o.id;
    }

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

    static std::string dir_;
    static MediaIndex* index_;
};

std::string ContentDirectoryTest::dir_;
MediaIndex* ContentDirectoryTest::index_ = nullptr;

TEST_F(ContentDirectoryTest, BrowseMetadataOfTheRoot) {
    ActionReply r = Browse("0", "BrowseMetadata", "0", "0");
    ASSERT_EQ(0, r.error_code) << r.error_description;
    std::string didl = Out(r, "Result");
    EXPECT_TRUE(WellFormed(didl)) << didl;
    EXPECT_NE(std::string::npos,
              didl.find("<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"5\""))
        << didl;
    EXPECT_EQ("1", Out(r, "NumberReturned"));
    EXPECT_EQ("1", Out(r, "TotalMatches"));
}

TEST_F(ContentDirectoryTest, BrowseChildrenListsFoldersFirstThenItemsByTitle) {
    ActionReply r = Browse("0", "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(0, r.error_code);
    EXPECT_EQ((std::vector<std::string>{"Music", "Paged", "Photos", "broken", "clip"}),
              Titles(Out(r, "Result")));
    EXPECT_EQ("5", Out(r, "TotalMatches"));
    EXPECT_EQ("5", Out(r, "NumberReturned"));
}

TEST_F(ContentDirectoryTest, PagingReturnsSlicesAndTheWholeCount) {
    std::string paged = IdOf("/Paged");
    struct Page {
        const char* start;
        const char* count;
        size_t returned;
        const char* first;
    };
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
        if (p.returned > 0) {
            EXPECT_EQ(p.first, titles[0]);
        }
    }
}

TEST_F(ContentDirectoryTest, SortsByTitleAndDate) {
    std::string paged = IdOf("/Paged");
    auto first_three = [&](const std::string& sort) {
        ActionReply r = Browse(paged, "BrowseDirectChildren", "0", "3", sort);
        EXPECT_EQ(0, r.error_code) << sort;
        return Titles(Out(r, "Result"));
    };
    EXPECT_EQ((std::vector<std::string>{"p00", "p01", "p02"}), first_three("+dc:title"));
    EXPECT_EQ((std::vector<std::string>{"p24", "p23", "p22"}), first_three("-dc:title"));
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
    EXPECT_NE(std::string::npos, didl.find("duration=\"0:00:03."));
    EXPECT_NE(std::string::npos, didl.find("nrAudioChannels=\"2\" sampleFrequency=\"44100\""));
    EXPECT_NE(std::string::npos, didl.find(">http://10.0.0.1:12345/Music/song.mp3</res>"));

    // The SOAP body escapes the document once more.
    std::string body = r.Body(ContentDirectory::kServiceType, "Browse");
    EXPECT_EQ(0u, body.find("<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                            "ContentDirectory:1\"><Result>&lt;DIDL-Lite "));
    EXPECT_NE(std::string::npos, body.find("Rock &amp;amp; &amp;lt;Roll"));
    EXPECT_TRUE(WellFormed(body));

    ActionReply root = Browse("0", "BrowseDirectChildren", "0", "0");
    std::string top = Out(root, "Result");
    EXPECT_NE(std::string::npos, top.find("resolution=\"320x240\"")) << top;
    EXPECT_NE(std::string::npos, top.find("protocolInfo=\"http-get:*:text/plain:*\">"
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
    EXPECT_EQ(std::string::npos, didl.find("<res")) << didl;
    EXPECT_EQ(std::string::npos, didl.find("upnp:artist"));
    EXPECT_NE(std::string::npos, didl.find("<upnp:class>"));

    r = Browse(IdOf("/Music/song.mp3"), "BrowseMetadata", "0", "0", "", "res@size,upnp:album");
    didl = Out(r, "Result");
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
        std::string body = c.reply.Body(ContentDirectory::kServiceType, "Browse");
        EXPECT_NE(std::string::npos,
                  body.find("<errorCode>" + std::to_string(c.code) + "</errorCode>"))
            << body;
        EXPECT_EQ(0u, body.find("<s:Fault><faultcode>s:Client</faultcode>"));
    }
}

TEST_F(ContentDirectoryTest, CapabilitiesAndUpdateId) {
    ActionReply r = Call("GetSearchCapabilities", {});
    EXPECT_EQ("upnp:class,dc:title,dc:creator,upnp:artist,upnp:album,@refID", Out(r, "SearchCaps"));
    EXPECT_EQ("dc:title,dc:date", Out(Call("GetSortCapabilities", {}), "SortCaps"));
    EXPECT_EQ(std::to_string(index_->SystemUpdateId()), Out(Call("GetSystemUpdateID", {}), "Id"));
    EXPECT_EQ(
        "<u:GetSortCapabilitiesResponse xmlns:u=\"urn:schemas-upnp-org:service:"
        "ContentDirectory:1\"><SortCaps>dc:title,dc:date</SortCaps></"
        "u:GetSortCapabilitiesResponse>",
        Call("GetSortCapabilities", {})
            .Body(ContentDirectory::kServiceType, "GetSortCapabilities"));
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
    EXPECT_EQ("", info.outputs[1].second);
    ActionReply ids = ConnectionManager::Handle("GetCurrentConnectionIDs", {});
    EXPECT_EQ("0", ids.outputs.at(0).second);
    ActionReply cur =
        ConnectionManager::Handle("GetCurrentConnectionInfo", {{"ConnectionID", "0"}});
    ASSERT_EQ(0, cur.error_code);
    EXPECT_EQ("Output", cur.outputs.at(5).second);
    EXPECT_EQ(
        706,
        ConnectionManager::Handle("GetCurrentConnectionInfo", {{"ConnectionID", "1"}}).error_code);
    EXPECT_EQ(402, ConnectionManager::Handle("GetCurrentConnectionInfo", {}).error_code);
    EXPECT_EQ(401, ConnectionManager::Handle("PrepareForConnection", {}).error_code);
}

}  // namespace
}  // namespace mediahost
