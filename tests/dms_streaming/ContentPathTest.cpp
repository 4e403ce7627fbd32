/*
 * Checks the string rules that turn a request URI into a lookup path, a media path into a subtitle
 * path and a MIME type into an item type. A URI passes through two steps in order: the query and
 * fragment are cut first, then the scheme, host and one leading slash are trimmed.
 */
#include "dms_streaming/ContentPath.h"

#include <gtest/gtest.h>

namespace mediasharedevice {
namespace dms_streaming {
namespace {

TEST(ContentPathTest, TrimRequestPath) {
    struct Case {
        std::string uri;
        bool ok;
        std::string path;
    };
    // Just one slash is removed, so `//x` becomes `/x`. A URI with nothing left after trimming is
    // refused.
    const Case cases[] = {
        {"/a/b.mp4?x=1", true, "a/b.mp4"},
        {"/movie.mp4?seek=1#t", true, "movie.mp4"},
        {"/livestream.avi", true, "livestream.avi"},
        {"http://192.168.0.5:12345/livestream.avi", true, "livestream.avi"},
        {"http://192.168.0.5:12345", false, ""},
        {"http://h/", false, ""},
        {"video/1.mp4", true, "video/1.mp4"},
        {"/", false, ""},
        {"", false, ""},
        {"#frag", false, ""},
        {"//x", true, "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string path = CutQueryAndFragment(c.uri);
        EXPECT_EQ(c.ok, TrimRequestPath(path));
        // The path is compared only on success; what a refused call leaves in it is not part of
        // the contract.
        if (c.ok) {
            EXPECT_EQ(c.path, path);
        }
    }
}

TEST(ContentPathTest, SubtitleUri) {
    // The folder and stem come from the media path, while the subtitle file supplies just its
    // extension, with `srt` used when it has none.
    EXPECT_EQ("v/clip.smi", FormSubtitleUri("v/clip.mp4", "/sd/clip.smi"));
    EXPECT_EQ("a.b.smi", FormSubtitleUri("a.b.mp4", "/x/sub.smi"));
    EXPECT_EQ("a.b.srt", FormSubtitleUri("a.b.mp4", "/x/sub"));
    EXPECT_EQ("noext.srt", FormSubtitleUri("noext", "/x/s.srt"));
    // A dot in a folder name is no extension.
    EXPECT_EQ("d.v/clip.srt", FormSubtitleUri("d.v/clip", "/x.y/sub"));
}

TEST(ContentPathTest, ItemTypeFromMime) {
    using profile_utils::Item;
    struct Case {
        std::string mime;
        Item::ItemType type;
    };
    const Case cases[] = {
        {"image/jpeg", Item::kImage},  {"audio/mpeg", Item::kAudio},   {"video/mp4", Item::kVideo},
        {"Video/mp4", Item::kUnknown}, {"text/plain", Item::kUnknown}, {"", Item::kUnknown},
        {"vide", Item::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        // Starts as unknown, so a MIME type that matches nothing has to leave or set it that way.
        // Matching is case-sensitive and `vide` is too short to count as video.
        Item::ItemType type = Item::kUnknown;
        GetItemTypeFromMime(c.mime, type);
        EXPECT_EQ(c.type, type);
    }
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
