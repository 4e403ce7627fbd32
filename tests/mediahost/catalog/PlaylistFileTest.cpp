/*
 * Feeds literal playlist text to PlaylistFile::Parse together with the playlist's own request path
 * and the media root, then compares the request paths that come back. An entry that leaves the
 * root or is a URL is dropped without failing the rest. The file name check is tested apart from
 * parsing.
 */
#include "apps/mediahost/catalog/PlaylistFile.h"

#include <gtest/gtest.h>

namespace mediahost {
namespace {

using Paths = std::vector<std::string>;

TEST(PlaylistFileTest, EntriesBecomeRequestPathsInsideTheMediaFolder) {
    struct Case {
        const char* text;
        Paths want;
    };
    // Relative entries start from /Lists, the folder of mix.m3u: one .. reaches /Music, a second
    // climbs out of the root. Absolute entries must match the root as a whole folder name, so
    // /media/rootx is refused.
    const Case cases[] = {
        {"a.mp3\nsub/b.mp3\n", {"/Lists/a.mp3", "/Lists/sub/b.mp3"}},
        {"\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:3,A\r\n  a.mp3 \r\n\r\n", {"/Lists/a.mp3"}},
        {"../Music/a.mp3\n..\\Music\\b.mp3\n./c.mp3",
         {"/Music/a.mp3", "/Music/b.mp3", "/Lists/c.mp3"}},
        {"../../a.mp3\n../x/../../a.mp3\n", {}},
        {"/media/root/Music/a.mp3\n/media/rootx/a.mp3\n/etc/passwd\n/media/root\n",
         {"/Music/a.mp3"}},
        {"/media/root/../secret.mp3\n", {}},
        {"http://host.invalid/a.mp3\nfile:///media/root/a.mp3\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, PlaylistFile::Parse(c.text, "/Lists/mix.m3u", "/media/root"));
    }
    // A NUL inside a line: the line is left out, the next kept.
    EXPECT_EQ((Paths{"/c.mp3"}),
              PlaylistFile::Parse(std::string("a\0b.mp3\nc.mp3", 13), "/mix.m3u", "/media/root"));
}

TEST(PlaylistFileTest, KeepsAtMostTheEntryLimit) {
    std::string text;
    // Inclusive bound: one entry too many is written, and since numbering starts at t0 the last
    // one kept is kMaxEntries - 1.
    for (size_t i = 0; i <= PlaylistFile::kMaxEntries; ++i) {
        text += "#EXTINF:1,x\nt" + std::to_string(i) + ".mp3\n";
    }
    Paths entries = PlaylistFile::Parse(text, "/mix.m3u", "/media/root");
    ASSERT_EQ(PlaylistFile::kMaxEntries, entries.size());
    EXPECT_EQ("/t" + std::to_string(PlaylistFile::kMaxEntries - 1) + ".mp3", entries.back());
}

TEST(PlaylistFileTest, NamesInAnyCase) {
    for (const char* yes : {"a.m3u", "a.M3U8", "x.y.m3u8"}) {
        EXPECT_TRUE(PlaylistFile::IsPlaylistName(yes)) << yes;
    }
    for (const char* no : {"a.m3u.txt", "m3u", "a.pls", "a.mp3"}) {
        EXPECT_FALSE(PlaylistFile::IsPlaylistName(no)) << no;
    }
}

}  // namespace
}  // namespace mediahost
