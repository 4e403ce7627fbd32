/*
 * Checks the DLNA header rules as plain functions on hand-built requests, with no server running.
 * The two status tests walk tables in which a rule returns true exactly when it sets status 200,
 * and otherwise names the error to send. Several cases break two rules at once to fix which one
 * wins. The other tests cover the values put into responses, the caption header and the lookup of
 * headers by name.
 */
#include "dms_streaming/DlnaHeaderRules.h"

#include <gtest/gtest.h>

#include "dms_streaming/DmsTypes.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

// Views of string literals, which outlive every request made here.
using Headers = decltype(DlnaRequest::headers);
using profile_utils::Item;

// Builds a request that passes the basic checks unless told otherwise, so a case spells out just
// what it breaks. The URI flag is set here and has to be cleared by hand to test its absence.
DlnaRequest Request(Headers headers, bool http_1_1 = true, bool has_host = true) {
    DlnaRequest r;
    r.has_uri = true;
    r.http_1_1 = http_1_1;
    r.has_host = has_host;
    r.headers = std::move(headers);
    return r;
}

TEST(DlnaHeaderRulesTest, ValidateHeaderStatus) {
    struct Case {
        const char* name;
        DlnaRequest request;
        int status;
    };
    DlnaRequest no_uri = Request({});
    no_uri.has_uri = false;
    // Kept for the views of the cases below.
    const std::string with_nul("Stream\0ing", 10);
    // Both lengths come from the constant, so the pair stays right at the boundary if the limit
    // changes.
    const std::string at_limit(kMaxEchoedValueLength, 'a');
    const std::string past_limit(kMaxEchoedValueLength + 1, 'a');
    // Order shows where two rules fail together: a time seek alone gives 406, but without Host the
    // same request gives 400, so Host is checked first. An empty TimeSeekRange counts as not asked
    // for, while an empty getcontentFeatures is an error.
    const Case cases[] = {
        {"plain 1.1", Request({}), 200},
        {"1.0 without Host", Request({}, false, false), 200},
        {"1.1 without Host", Request({}, true, false), 400},
        {"no uri", no_uri, 400},
        {"features 1", Request({{"getcontentFeatures.dlna.org", "1"}}), 200},
        {"features any case", Request({{"GETCONTENTFEATURES.DLNA.ORG", "1"}}), 200},
        {"features 0", Request({{"getcontentFeatures.dlna.org", "0"}}), 400},
        {"features abc", Request({{"getcontentFeatures.dlna.org", "abc"}}), 400},
        {"features empty", Request({{"getcontentFeatures.dlna.org", ""}}), 400},
        {"time seek", Request({{"TimeSeekRange.dlna.org", "npt=10-"}}), 406},
        {"time seek empty", Request({{"TimeSeekRange.dlna.org", ""}}), 200},
        {"features before host", Request({{"getcontentFeatures.dlna.org", "2"}}, true, false), 400},
        {"host before time seek", Request({{"TimeSeekRange.dlna.org", "npt=1-"}}, true, false),
         400},
        // transferMode.dlna.org is echoed into our head: no line breaks in it.
        {"mode with LF", Request({{"transferMode.dlna.org", "Streaming\nSet-Cookie: s=1"}}), 400},
        {"mode with CR", Request({{"transferMode.dlna.org", "Streaming\rSet-Cookie: s=1"}}), 400},
        {"mode with NUL", Request({{"transferMode.dlna.org", with_nul}}), 400},
        {"mode with ESC", Request({{"transferMode.dlna.org", "\x1b[31m"}}), 400},
        {"mode with DEL", Request({{"transferMode.dlna.org", "Stream\x7f"}}), 400},
        {"mode with HTAB", Request({{"transferMode.dlna.org", "Back\tground"}}), 200},
        {"mode at the length limit", Request({{"transferMode.dlna.org", at_limit}}), 200},
        {"mode past the length limit", Request({{"transferMode.dlna.org", past_limit}}), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, so a rule that forgot to set the status would be
        // noticed, also on success.
        int status = 0;
        EXPECT_EQ(c.status == 200, ValidateHeader(c.request, status));
        EXPECT_EQ(c.status, status);
    }
}

TEST(DlnaHeaderRulesTest, TransferModeStatus) {
    struct Case {
        const char* name;
        Headers headers;
        int item_type;
        int status;
    };
    // Interactive together with PlaySpeed or realTimeInfo gives 400 before the item type is looked
    // at: the audio case would otherwise give 406. The mode's value is compared with its case, so
    // "streaming" on an image is not taken for "Streaming" and passes.
    const Case cases[] = {
        {"none", {}, Item::kImage, 200},
        {"Streaming image", {{"transferMode.dlna.org", "Streaming"}}, Item::kImage, 406},
        {"Streaming audio", {{"transferMode.dlna.org", "Streaming"}}, Item::kAudio, 200},
        {"Interactive audio", {{"transferMode.dlna.org", "Interactive"}}, Item::kAudio, 406},
        {"Interactive video", {{"transferMode.dlna.org", "Interactive"}}, Item::kVideo, 406},
        {"Interactive image", {{"transferMode.dlna.org", "Interactive"}}, Item::kImage, 200},
        {"Interactive image PlaySpeed",
         {{"transferMode.dlna.org", "Interactive"}, {"PlaySpeed.dlna.org", "speed=1"}},
         Item::kImage,
         400},
        {"Interactive audio realTimeInfo",
         {{"transferMode.dlna.org", "Interactive"}, {"realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*"}},
         Item::kAudio,
         400},
        {"Streaming with PlaySpeed",
         {{"transferMode.dlna.org", "Streaming"}, {"PlaySpeed.dlna.org", "speed=1"}},
         Item::kVideo,
         200},
        {"Background", {{"transferMode.dlna.org", "Background"}}, Item::kImage, 200},
        {"case matters in value", {{"transferMode.dlna.org", "streaming"}}, Item::kImage, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        EXPECT_EQ(c.status == 200, CheckTransferMode(Request(c.headers), c.item_type, status));
        EXPECT_EQ(c.status, status);
    }
}

TEST(DlnaHeaderRulesTest, ResponseFieldValues) {
    std::string_view value;
    // The features are what follows the last colon here. Where that part is empty or there is no
    // colon, the default for the item type is used instead.
    ASSERT_TRUE(GetContentFeatures("http-get:*:video/mp4:DLNA.ORG_PN=AVC", Item::kVideo, value));
    EXPECT_EQ("DLNA.ORG_PN=AVC", value);
    ASSERT_TRUE(GetContentFeatures("", Item::kAudio, value));
    EXPECT_EQ(kDefaultAudioFeatures, value);
    ASSERT_TRUE(GetContentFeatures("http-get:*:image/jpeg:", Item::kImage, value));
    EXPECT_EQ(kDefaultImageFeatures, value);
    ASSERT_TRUE(GetContentFeatures("nocolon", Item::kVideo, value));
    EXPECT_EQ(kDefaultVideoFeatures, value);
    // An unknown item type fails even though the text has a fourth part, "X".
    EXPECT_FALSE(GetContentFeatures("http-get:*:text/plain:X", Item::kUnknown, value));

    // Without the header the mode follows the MIME type: audio and video stream, while images and
    // other types are Interactive. A mode sent by the client wins over that, and an empty MIME
    // type gives an empty mode.
    EXPECT_EQ("Interactive", GetTransferModeValue(Request({}), "image/jpeg"));
    EXPECT_EQ("Streaming", GetTransferModeValue(Request({}), "video/mp4"));
    EXPECT_EQ("Streaming", GetTransferModeValue(Request({}), "audio/mpeg"));
    EXPECT_EQ("Interactive", GetTransferModeValue(Request({}), "text/plain"));
    EXPECT_EQ("Background",
              GetTransferModeValue(Request({{"transferMode.dlna.org", "Background"}}), "video/x"));
    EXPECT_EQ("", GetTransferModeValue(Request({}), ""));

    EXPECT_EQ("http://10.0.0.1:12345/v/clip.srt",
              FormCaptionInfoUrl("10.0.0.1", 12345, "v/clip.srt"));
    // A path that already starts with a slash gets no second one, so both forms give the same URL.
    EXPECT_EQ("http://10.0.0.1:12345/v/clip.srt",
              FormCaptionInfoUrl("10.0.0.1", 12345, "/v/clip.srt"));
}

TEST(DlnaHeaderRulesTest, CaptionInfoAndLookup) {
    EXPECT_TRUE(CheckCaptionInfo(Request({})));
    EXPECT_TRUE(CheckCaptionInfo(Request({{"getCaptionInfo.zel", "1"}})));
    // Both "0" and "1" are accepted, and the name matches in any case; another value such as "x"
    // is refused.
    EXPECT_TRUE(CheckCaptionInfo(Request({{"getcaptioninfo.ZEL", "0"}})));
    EXPECT_FALSE(CheckCaptionInfo(Request({{"getCaptionInfo.zel", "x"}})));

    // Two names that differ in case are the same header, and the first one counts.
    DlnaRequest r = Request({{"X-A", "first"}, {"x-a", "second"}});
    std::string_view value;
    ASSERT_TRUE(FindDlnaHeader(r, "X-a", value));
    EXPECT_EQ("first", value);
    // Names are compared whole, so the beginning of a name does not find it.
    EXPECT_FALSE(FindDlnaHeader(r, "X-", value));
    EXPECT_FALSE(FindDlnaHeader(r, "", value));
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
