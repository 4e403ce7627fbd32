/*
 * Checks how probe details, pictures and requests are turned into named string fields and read
 * back. Good answers travel through ReadBack, which also formats and parses the message bytes;
 * malformed ones are handed to the readers as field maps, mostly built by hand or by altering a
 * valid answer. Sample and ExpectSame supply and compare the details, so a member added to
 * MediaInfo is covered only once both know it.
 */
#include "apps/mediahost/catalog/ProbeFields.h"

#include <gtest/gtest.h>

#include <string>

namespace mediahost {
namespace {

// The title holds quotes and a newline and the artist a two-byte UTF-8 letter, so values split at
// line ends or altered on the way would show up. The negative audio_profile has to survive too,
// although a negative width or duration is refused.
MediaInfo Sample() {
    MediaInfo info;
    info.duration_ms = 1234567;
    info.width = 1920;
    info.height = 1080;
    info.bitrate = 8000000;
    info.channels = 2;
    info.sample_rate = 48000;
    info.video_codec = "h264";
    info.audio_codec = "aac";
    info.title = "A \"title\"\nwith a newline";
    info.artist = "Zo\xC3\xAB";
    info.album = "Album";
    info.date = "2019-04-01";
    info.genre = "Genre";
    info.album_artist = "Various";
    info.composer = "Composer";
    info.track = 3;
    info.disc = 1;
    info.video_profile = 100;
    info.video_level = 41;
    info.audio_profile = -99;
    info.frame_rate_milli = 25000;
    info.ts_packet_size = 192;
    return info;
}

void ExpectSame(const MediaInfo& a, const MediaInfo& b) {
    EXPECT_EQ(a.duration_ms, b.duration_ms);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bitrate, b.bitrate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.video_codec, b.video_codec);
    EXPECT_EQ(a.audio_codec, b.audio_codec);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.artist, b.artist);
    EXPECT_EQ(a.album, b.album);
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.genre, b.genre);
    EXPECT_EQ(a.album_artist, b.album_artist);
    EXPECT_EQ(a.composer, b.composer);
    EXPECT_EQ(a.track, b.track);
    EXPECT_EQ(a.disc, b.disc);
    EXPECT_EQ(a.video_profile, b.video_profile);
    EXPECT_EQ(a.video_level, b.video_level);
    EXPECT_EQ(a.audio_profile, b.audio_profile);
    EXPECT_EQ(a.frame_rate_milli, b.frame_rate_milli);
    EXPECT_EQ(a.ts_packet_size, b.ts_packet_size);
}

// Through the wire format and back, as the host reads the helper's answer.
bool ReadBack(const ProbeMessage::Fields& sent, bool& read, MediaInfo& info, std::string* picture) {
    // An empty message counts as a failure to format. ParseHead then sets head to where the body
    // starts: for "7\nok 1\n0\n" that is 2, and the remaining 7 bytes go to ParseBody. Anything
    // but kDone stops the chain before the body is touched.
    std::string message = ProbeMessage::Format(sent);
    size_t head = 0, body = 0;
    ProbeMessage::Fields got;
    return !message.empty() &&
           ProbeMessage::ParseHead(message.data(), message.size(), head, body) ==
               ProbeMessage::Result::kDone &&
           ProbeMessage::ParseBody(message.substr(head), got) &&
           ProbeFields::ReadProbeAnswer(got, read, info, picture);
}

TEST(ProbeFieldsTest, ProbeAnswersCarryEveryDetail) {
    MediaInfo info;
    std::string picture;
    bool read = false;
    ASSERT_TRUE(
        ReadBack(ProbeFields::ProbeAnswer(true, Sample(), "\xFF\xD8pic"), read, info, &picture));
    EXPECT_TRUE(read);
    ExpectSame(Sample(), info);
    EXPECT_EQ("\xFF\xD8pic", picture);
    // Nothing known: the defaults come back.
    ASSERT_TRUE(ReadBack(ProbeFields::ProbeAnswer(true, MediaInfo(), ""), read, info, &picture));
    ExpectSame(MediaInfo(), info);
    EXPECT_TRUE(picture.empty());
    // The answer is well formed, so reading it succeeds while the flag inside says the file was
    // not read. The details and picture passed along with false must not arrive.
    ASSERT_TRUE(ReadBack(ProbeFields::ProbeAnswer(false, Sample(), "x"), read, info, &picture));
    EXPECT_FALSE(read);
    ExpectSame(MediaInfo(), info);
}

// A wrong answer is refused whole: nothing of it reaches the index.
TEST(ProbeFieldsTest, WrongProbeAnswersAreRefused) {
    struct Case {
        const char* what;
        const char* name;
        std::string value;  // replaces the field's; "-" removes it
    };
    // Numbers have one accepted spelling, which rules out 0640, +640, a leading space and -0. The
    // two overflow cases are exactly one past INT32_MAX and INT64_MAX, and the long values one
    // byte past their limits.
    const Case cases[] = {
        {"ok is a flag", "ok", "yes"},
        {"no ok", "ok", "-"},
        {"a field missing", "width", "-"},
        {"an unknown field", "colour", "red"},
        {"leading zero", "width", "0640"},
        {"plus sign", "width", "+640"},
        {"space", "width", " 640"},
        {"not a number", "height", "12a"},
        {"empty number", "track", ""},
        {"negative width", "width", "-1"},
        {"minus zero", "video_profile", "-0"},
        {"past int", "sample_rate", "2147483648"},
        {"past int64", "duration_ms", "9223372036854775808"},
        {"negative duration", "duration_ms", "-5"},
        {"long codec", "video_codec", std::string(ProbeFields::kMaxCodecBytes + 1, 'h')},
        {"long tag", "title", std::string(ProbeFields::kMaxTagBytes + 1, 't')},
        {"empty picture", "picture", ""},
        {"large picture", "picture", std::string(ProbeFields::kMaxPictureBytes + 1, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a valid answer and spoils one field, so a refusal can only come
        // from that field. With no picture given the field is left out altogether, which is why an
        // empty one counts as wrong.
        ProbeMessage::Fields fields = ProbeFields::ProbeAnswer(true, Sample(), "");
        if (c.value == "-") {
            fields.erase(c.name);
        } else {
            fields[c.name] = c.value;
        }
        MediaInfo info;
        // The outputs start with leftovers, a stale picture and a true flag, so the checks below
        // prove that a refusal resets them. The details must stay at their defaults even if good
        // fields were read before the bad one.
        std::string picture = "stale";
        bool read = true;
        EXPECT_FALSE(ProbeFields::ReadProbeAnswer(fields, read, info, &picture));
        EXPECT_FALSE(read);
        ExpectSame(MediaInfo(), info);
        EXPECT_TRUE(picture.empty());
    }
    // An unreadable file's answer has nothing else.
    MediaInfo info;
    bool read = true;
    EXPECT_FALSE(ProbeFields::ReadProbeAnswer({{"ok", "0"}, {"width", "1"}}, read, info, nullptr));
}

TEST(ProbeFieldsTest, LimitsAtTheirBoundaries) {
    // All these limits are met in a single answer, so the message format's own size bound has to
    // leave room for the largest picture along with the longest title and codec name. Raising a
    // field limit can therefore need a larger message bound as well.
    MediaInfo big = Sample();
    big.title = std::string(ProbeFields::kMaxTagBytes, 't');
    big.video_codec = std::string(ProbeFields::kMaxCodecBytes, 'c');
    big.duration_ms = INT64_MAX;
    big.width = INT32_MAX;
    big.video_profile = -INT32_MAX;
    MediaInfo info;
    std::string picture;
    bool read = false;
    ASSERT_TRUE(ReadBack(
        ProbeFields::ProbeAnswer(true, big, std::string(ProbeFields::kMaxPictureBytes, 'p')), read,
        info, &picture));
    ExpectSame(big, info);
    EXPECT_EQ(ProbeFields::kMaxPictureBytes, picture.size());
    // The helper cuts a longer tag rather than sending it.
    big.title += "t";
    // The reader refuses a title of kMaxTagBytes + 1, as tested above, so without the cut one
    // overlong tag would cost the file all its other details.
    EXPECT_EQ(ProbeFields::kMaxTagBytes,
              ProbeFields::ProbeAnswer(true, big, "").at("title").size());

    std::string jpeg;
    bool made = false;
    EXPECT_TRUE(ProbeFields::ReadImageAnswer(
        ProbeFields::ImageAnswer(true, std::string(ProbeFields::kMaxJpegBytes, 'j')), made, jpeg));
    EXPECT_TRUE(made);
    EXPECT_EQ(ProbeFields::kMaxJpegBytes, jpeg.size());
    // At this point made is true and jpeg still holds the full-size image from the call before, so
    // the checks that follow show that a refused answer clears both.
    EXPECT_FALSE(ProbeFields::ReadImageAnswer(
        {{"ok", "1"}, {"jpeg", std::string(ProbeFields::kMaxJpegBytes + 1, 'j')}}, made, jpeg));
    EXPECT_FALSE(made);
    EXPECT_TRUE(jpeg.empty());
    // Success without an image is refused, and so is an unknown field even when its value is
    // empty. A reported failure is a valid answer: it reads fine and leaves made false.
    EXPECT_FALSE(ProbeFields::ReadImageAnswer({{"ok", "1"}}, made, jpeg));
    EXPECT_FALSE(ProbeFields::ReadImageAnswer({{"ok", "1"}, {"jpeg", "j"}, {"x", ""}}, made, jpeg));
    EXPECT_TRUE(ProbeFields::ReadImageAnswer(ProbeFields::ImageAnswer(false, ""), made, jpeg));
    EXPECT_FALSE(made);
}

TEST(ProbeFieldsTest, RequestsAreReadStrictly) {
    ProbeFields::Request r;
    ASSERT_TRUE(ProbeFields::ReadRequest(ProbeFields::ProbeRequest("/m/a.mp3", true), r));
    EXPECT_EQ(ProbeFields::Op::kProbe, r.op);
    EXPECT_EQ("/m/a.mp3", r.path);
    EXPECT_TRUE(r.want_picture);
    ASSERT_TRUE(ProbeFields::ReadRequest(ProbeFields::FrameRequest("/m/v.mkv"), r));
    EXPECT_EQ(ProbeFields::Op::kFrame, r.op);
    ASSERT_TRUE(ProbeFields::ReadRequest(ProbeFields::ImageRequest("/m/cover.jpg"), r));
    EXPECT_EQ(ProbeFields::Op::kImage, r.op);
    EXPECT_EQ("/m/cover.jpg", r.path);
    // This request carries the picture's bytes instead of a path, and they need not be valid
    // UTF-8.
    ASSERT_TRUE(ProbeFields::ReadRequest(ProbeFields::StillRequest("\x89PNG"), r));
    EXPECT_EQ(ProbeFields::Op::kStill, r.op);
    EXPECT_EQ("\x89PNG", r.picture);
    // The longest path allowed passes here, and the same path with one more byte is refused in the
    // table below. It has no leading slash, so the reader does not insist on absolute paths.
    std::string longest(ProbeFields::kMaxPathBytes, 'p');
    EXPECT_TRUE(ProbeFields::ReadRequest(ProbeFields::FrameRequest(longest), r));

    // A field that belongs to another operation is refused even if its value would be fine there,
    // such as a picture sent with frame. The path with a NUL needs its explicit length of 4 to
    // keep the byte; C file functions would stop at it and open /a instead.
    const ProbeMessage::Fields bad[] = {
        {},
        {{"op", "delete"}, {"path", "/a"}},
        {{"op", "probe"}, {"path", "/a"}},  // no want_picture
        {{"op", "probe"}, {"path", "/a"}, {"want_picture", "2"}},
        {{"op", "probe"}, {"path", ""}, {"want_picture", "0"}},
        {{"op", "frame"}, {"path", std::string("/a\0b", 4)}},
        {{"op", "frame"}, {"path", longest + "p"}},
        {{"op", "frame"}, {"path", "/a"}, {"picture", "x"}},
        {{"op", "image"}, {"path", ""}},
        {{"op", "image"}, {"path", "/a"}, {"want_picture", "0"}},
        {{"op", "still"}},
    };
    for (const ProbeMessage::Fields& f : bad) {
        SCOPED_TRACE(ProbeMessage::Format(f));
        EXPECT_FALSE(ProbeFields::ReadRequest(f, r));
    }
}

}  // namespace
}  // namespace mediahost
