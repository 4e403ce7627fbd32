/*
 * Runs the media host as a separate program and checks it from outside, through curl requests, its
 * exit status, its printed lines and the files it leaves behind. The fixture tests each get a
 * fresh folder of media and a running host bound to loopback; the plain tests below them build
 * their own folder and start the program with the arguments, environment or signal in question. A
 * request goes out through curl, and where the effect is not in the answer, the test waits for a
 * line from the host before it reads the uploaded file. The log is read from the temp folder, so
 * it has to be examined before that folder is removed.
 */
#include "tests/apps/HostHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vrx_test {
namespace {

// The complete value expected for clip.mp4 when a client asks for content features. It is compared
// as a whole string, so a change to one flag in the host shows up here. The picture has a
// different value, written out in its own case.
constexpr const char* kAvFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// Both the size declared for /up1.bin and the length of the payload sent to the first three upload
// targets. With one progress report per 1000000 bytes, a chunked upload of this length gives at
// most 10 reports, which UploadWithAndWithoutExpect relies on.
constexpr long long kUploadBytes = 10 * 1000 * 1000;

// Gives each test its own folder and host process, so registered paths and used-up upload targets
// do not carry over from one test to the next.
class MediaHostTest : public ::testing::Test {
  protected:
    // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs. It
    // tells how far this got by dir_ and base_, which stay empty until their step has succeeded.
    void SetUp() override {
        if (!HostProcess::Available()) {
            GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
        }
        dir_ = MakeTempDir("vrx_mediahost_");
        ASSERT_FALSE(dir_.empty());
        media_ = dir_ + "/media";
        ASSERT_EQ(0, ::mkdir(media_.c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((media_ + "/sub").c_str(), 0755));
        // 5242897 bytes: large enough for ranges beyond 4 MiB, and the odd 17 bytes keep the end
        // off a round block size. The copy in clip_ is what the answers are compared with.
        clip_ = RandomBytes(5 * 1024 * 1024 + 17, 1);
        WriteFile(media_ + "/clip.mp4", clip_);
        WriteFile(media_ + "/clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
        WriteFile(media_ + "/ten.mp3", "0123456789");
        WriteFile(media_ + "/tone.mp3", RandomBytes(1000, 2));
        // A subtitle beside an audio file, so that the missing caption header for /tone.mp3 is due
        // to the file's kind and not to a missing subtitle.
        WriteFile(media_ + "/tone.srt", "1\n");
        WriteFile(media_ + "/picture.jpg", RandomBytes(3000, 3));
        WriteFile(media_ + "/sub/inner.mp4", "inner");
        // Lies beside the media folder, not in it. The path tests try to reach it and look for its
        // content in the answers.
        WriteFile(dir_ + "/secret.txt", "secret");
        // The link has a servable name inside the media folder but its target is outside, so a
        // check of the name alone would let it through.
        ASSERT_EQ(0, ::symlink((dir_ + "/secret.txt").c_str(), (media_ + "/link.mp4").c_str()));

        // Each --upload is "/uri=file", with an optional ":size" limit at the end. The folder
        // "missing" is not created, which makes /bad.bin a target that cannot be opened.
        ASSERT_TRUE(host_.Start(
            {"--media",  media_,
             "--listen", "loopback",
             "--upload", "/up1.bin=" + dir_ + "/up1.bin:" + std::to_string(kUploadBytes),
             "--upload", "/up2.bin=" + dir_ + "/up2.bin",
             "--upload", "/up3.bin=" + dir_ + "/up3.bin",
             "--upload", "/bad.bin=" + dir_ + "/missing/bad.bin",
             "--upload", "/empty1.bin=" + dir_ + "/empty1.bin",
             "--upload", "/empty2.bin=" + dir_ + "/empty2.bin",
             "--upload", "/empty3.bin=" + dir_ + "/empty3.bin",
             "--upload", "/sized.bin=" + dir_ + "/sized.bin:10"},
            dir_ + "/host.log"));
        std::string line = host_.WaitForLine("serving http://127.0.0.1:");
        ASSERT_FALSE(line.empty()) << ReadFile(dir_ + "/host.log");
        std::string::size_type slash = line.find('/', std::strlen("serving http://"));
        base_ = line.substr(std::strlen("serving "), slash - std::strlen("serving "));
        ASSERT_FALSE(host_.WaitForLine("press Ctrl-C").empty());
    }

    // Also runs after a skipped or broken SetUp. An empty dir_ means there is nothing to undo, and
    // an empty base_ means the host did not get as far as serving, so no clean stop is demanded of
    // it.
    void TearDown() override {
        if (!dir_.empty()) {
            if (base_.size() > 0) {
                EXPECT_EQ(0, host_.Stop()) << ReadFile(dir_ + "/host.log");
                EXPECT_NE(std::string::npos, host_.Output().find("stopped"));
            }
            // Placed after the stop, so that a bad exit status also triggers the dump, and before
            // RemoveTree, which deletes the log.
            if (HasFailure()) {
                std::string log = ReadFile(dir_ + "/host.log");
                std::fprintf(stderr, "host output:\n%s\nhost log (last 4000 bytes):\n%s\n",
                             host_.Output().c_str(),
                             log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
            }
            RemoveTree(dir_);
        }
    }

    // `path` is appended as it stands, so it has to start with a slash and already be
    // percent-encoded. `extra` holds further curl arguments. The method reads the fixture's
    // strings without changing them, which lets FiftyParallelCurlRanges call it from many threads.
    CurlResponse Get(const std::string& path, const std::vector<std::string>& extra = {}) {
        return Curl(dir_, base_ + path, extra);
    }

    HostProcess host_;
    std::string dir_;
    std::string media_;
    std::string base_;  // http://127.0.0.1:port
    std::string clip_;
};

// Whether the log has a library line of `level` ("E", "D"): the tag
// starts a line, so a temp folder named ".../abcD/" does not count.
bool HasLibraryLine(const std::string& log, const char* level) {
    // For level "E" the tag is "E/", looked for at the very start of the log and after each
    // newline. An empty or one-byte log compares as unequal, so it needs no test of its own.
    const std::string tag = std::string(level) + "/";
    return log.compare(0, tag.size(), tag) == 0 || log.find("\n" + tag) != std::string::npos;
}

std::string Md5(const std::string& path) {
    // md5sum prints 32 hex digits and then the file name. The name is cut off, as otherwise two
    // equal files under different paths would not compare equal.
    ChildResult r = RunChild({"md5sum", path});
    return r.out.substr(0, 32);
}

TEST_F(MediaHostTest, FullGetMatchesAndHeadHasSameHead) {
    std::string copy = dir_ + "/copy.mp4";
    // This download goes to a file and is compared by checksum; the one below is compared in
    // memory together with its headers.
    ChildResult run =
        RunChild({"curl", "-s", "-S", "--max-time", "60", "-o", copy, base_ + "/clip.mp4"});
    ASSERT_EQ(0, run.exit_code);
    EXPECT_EQ(Md5(media_ + "/clip.mp4"), Md5(copy));

    CurlResponse get = Get("/clip.mp4");
    ASSERT_EQ(0, get.curl_exit);
    EXPECT_EQ(200, get.status);
    EXPECT_EQ(std::to_string(clip_.size()), get.Get("content-length"));
    EXPECT_EQ("video/mp4", get.Get("content-type"));
    EXPECT_EQ("close", get.Get("connection"));
    EXPECT_EQ("Streaming", get.Get("transfermode.dlna.org"));
    // The request did not ask for content features, so the header has to be absent.
    // DlnaRequestHeaders covers the request that asks for it.
    EXPECT_FALSE(get.Has("contentfeatures.dlna.org"));
    EXPECT_TRUE(get.body == clip_);

    CurlResponse head = Get("/clip.mp4", {"-I"});
    ASSERT_EQ(0, head.curl_exit);
    EXPECT_EQ(200, head.status);
    // All headers are compared at once, so a HEAD answer must carry the Content-Length of the full
    // file, although no body is sent.
    EXPECT_EQ(get.headers, head.headers);
    // curl -I writes the head where the body would go; no body follows it.
    EXPECT_LT(head.body.size(), 1000u);
}

TEST_F(MediaHostTest, RangeForms) {
    struct Case {
        std::string range;
        int status;
        std::string body;           // for 200/206
        std::string content_range;  // "" when absent
        bool content_length;
    };
    // The ten digits make each body show its own offsets. Two plain ranges are answered by one
    // span that covers both: 0-3 with 6-8 gives 0-8, gap included, and 6-8 with 0-3 gives 0-9. A
    // list containing a suffix such as -2 gets status 200 with neither Content-Range nor
    // Content-Length. A start at 10 is one past the last byte, hence 416, while a reversed range
    // or an unknown unit gives 400.
    const Case cases[] = {
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10", true},
        {"bytes=-3", 206, "789", "bytes 7-9/10", true},
        {"bytes=2-4", 206, "234", "bytes 2-4/10", true},
        {"bytes=9-9", 206, "9", "bytes 9-9/10", true},
        {"bytes=0-3,6-8", 206, "012345678", "bytes 0-8/10", true},
        {"bytes=6-8,0-3", 206, "0123456789", "bytes 0-9/10", true},
        {"bytes=0-3,-2", 200, "0123", "", false},
        {"bytes=-11,-2", 200, "0123456789", "", false},
        {"bytes=5-2", 400, "", "", false},
        {"bytes=a-3", 416, "", "", false},
        {"items=0-1", 400, "", "", false},
        {"bytes=5", 400, "", "", false},
        {"bytes=10-", 416, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        CurlResponse r = Get("/ten.mp3", {"-H", "Range: " + c.range});
        ASSERT_EQ(0, r.curl_exit);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("close", r.Get("connection"));
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(c.body, r.body);
            EXPECT_EQ(c.content_range, r.Get("content-range"));
            // The expected length is derived from the expected body, not from the file:
            // "bytes=2-4" must announce 3. Where no length is due, the lookup has to give an empty
            // string.
            EXPECT_EQ(c.content_length ? std::to_string(c.body.size()) : std::string(),
                      r.Get("content-length"));
        } else {
            EXPECT_TRUE(r.body.empty());
        }
    }
    // A range in the middle of a bigger file, across a piece boundary.
    CurlResponse r = Get("/clip.mp4", {"-H", "Range: bytes=4194300-4194310"});
    EXPECT_EQ(206, r.status);
    EXPECT_EQ(clip_.substr(4194300, 11), r.body);
}

TEST_F(MediaHostTest, DlnaRequestHeaders) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> args;
        int status;
        std::vector<std::pair<std::string, std::string>> expect;  // value "!" = absent
    };
    // curl drops a header that is given with an empty value, which is how "Host:" makes a request
    // without one; HTTP/1.1 demands it and 1.0 does not. A transfer mode that does not suit the
    // file's kind gives 406. The PlaySpeed case uses a mode that suits a picture, so its 400 comes
    // from the extra header.
    const std::vector<Case> cases = {
        {"1.0 without Host", "/ten.mp3", {"--http1.0", "-H", "Host:"}, 200, {}},
        {"1.1 without Host", "/ten.mp3", {"-H", "Host:"}, 400, {}},
        {"features 1",
         "/clip.mp4",
         {"-H", "getcontentFeatures.dlna.org: 1"},
         200,
         {{"contentfeatures.dlna.org", kAvFeatures}}},
        {"features 0", "/clip.mp4", {"-H", "getcontentFeatures.dlna.org: 0"}, 400, {}},
        {"features abc", "/clip.mp4", {"-H", "getcontentFeatures.dlna.org: abc"}, 400, {}},
        {"time seek", "/clip.mp4", {"-H", "TimeSeekRange.dlna.org: npt=10-"}, 406, {}},
        {"Streaming picture", "/picture.jpg", {"-H", "transferMode.dlna.org: Streaming"}, 406, {}},
        {"Interactive audio", "/tone.mp3", {"-H", "transferMode.dlna.org: Interactive"}, 406, {}},
        {"Interactive picture with PlaySpeed",
         "/picture.jpg",
         {"-H", "transferMode.dlna.org: Interactive", "-H", "PlaySpeed.dlna.org: speed=1"},
         400,
         {}},
        {"Background echoed",
         "/picture.jpg",
         {"-H", "transferMode.dlna.org: Background"},
         200,
         {{"transfermode.dlna.org", "Background"}}},
        {"picture defaults",
         "/picture.jpg",
         {"-H", "getcontentFeatures.dlna.org: 1"},
         200,
         {{"transfermode.dlna.org", "Interactive"},
          {"content-type", "image/jpeg"},
          {"contentfeatures.dlna.org",
           "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="
           "00D00000000000000000000000000000"}}},
        {"audio with subtitle has no caption", "/tone.mp3", {}, 200, {{"captioninfo.zel", "!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlResponse r = Get(c.path, c.args);
        ASSERT_EQ(0, r.curl_exit);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("close", r.Get("connection"));
        for (const auto& e : c.expect) {
            if (e.second == "!") {
                // Absence is tested with Has, since a header that is present but empty could look
                // the same through Get.
                EXPECT_FALSE(r.Has(e.first)) << e.first;
            } else {
                EXPECT_EQ(e.second, r.Get(e.first)) << e.first;
            }
        }
    }
}

TEST_F(MediaHostTest, SubtitleAnnouncedAndServed) {
    CurlResponse r = Get("/clip.mp4", {"-I"});
    ASSERT_EQ(200, r.status);
    std::string url = r.Get("captioninfo.zel");
    EXPECT_EQ(base_ + "/clip.srt", url);
    CurlResponse srt = Curl(dir_, url);
    EXPECT_EQ(200, srt.status);
    EXPECT_EQ("text/plain", srt.Get("content-type"));
    EXPECT_EQ(ReadFile(media_ + "/clip.srt"), srt.body);

    // Names with blanks give a URL that a client can use as it stands.
    WriteFile(media_ + "/my clip.mkv", "video");
    WriteFile(media_ + "/my clip.smi", "<SAMI></SAMI>");
    CurlResponse spaced = Get("/my%20clip.mkv", {"-I"});
    EXPECT_EQ(base_ + "/my%20clip.smi", spaced.Get("captioninfo.zel"));
    EXPECT_EQ("<SAMI></SAMI>", Curl(dir_, spaced.Get("captioninfo.zel")).body);
}

TEST_F(MediaHostTest, UnknownAndEscapingPathsGet404) {
    // The %2e and %2f forms turn into dots and slashes after decoding, so a check made on the raw
    // path would miss them. /link.mp4 leaves the folder through a symlink, and /sub is a folder,
    // not a file.
    const char* paths[] = {
        "/nothing.mp4",
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/..%2fsecret.txt",
        "/sub/../../secret.txt",
        "/link.mp4",
        "/sub",
        "/",
        // Other spellings of served files: each would stay in the content
        // table for good, so a client could grow it without end.
        "/./ten.mp3",
        "/sub/../ten.mp3",
        "/sub//inner.mp4",
        "/sub/./inner.mp4",
        "///ten.mp3",
        "//ten.mp3",
        "/%2ften.mp3",
        "/ten.mp3/",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        CurlResponse r = Get(path);
        ASSERT_EQ(0, r.curl_exit);
        // A bare "/" may be answered with 400 as well; the other paths have to give 404.
        EXPECT_TRUE(r.status == 404 || (std::string(path) == "/" && r.status == 400)) << r.status;
        EXPECT_EQ("close", r.Get("connection"));
        EXPECT_EQ(std::string::npos, r.body.find("secret"));
    }
    // The plain spelling still works after all the refusals, which shows that the 404 for its
    // variants is not due to a missing file.
    EXPECT_EQ("inner", Get("/sub/inner.mp4").body);
    // A decoded NUL would cut the path short: refused.
    EXPECT_EQ(400, Get("/ten.mp3%00.jpg").status);
    // Decoded control bytes reach the operator's terminal only escaped.
    EXPECT_EQ(404, Get("/%1b%5b2J%07.mp4").status);
    std::string log = ReadFile(dir_ + "/host.log");
    // %1b and %07 become the four-character texts \x1b and \x07, while %5b is an ordinary "[" and
    // is printed as such.
    EXPECT_NE(std::string::npos, log.find("not served: /\\x1b[2J\\x07.mp4"));
    EXPECT_EQ(std::string::npos, log.find('\x1b'));
}

TEST_F(MediaHostTest, OtherMethodsOnServedPaths) {
    // This GET is what registers the path. Without it the PUT below would get 400, as /never.mp3
    // does at the end.
    ASSERT_EQ(200, Get("/ten.mp3").status);
    // Registered now: another method gets 405, a POST may not write to it.
    CurlResponse put = Get("/ten.mp3", {"-X", "PUT"});
    EXPECT_EQ(405, put.status);
    EXPECT_EQ("GET, HEAD", put.Get("allow"));
    EXPECT_EQ("POST", Get("/up1.bin", {"-X", "DELETE"}).Get("allow"));
    // --data-binary makes curl send a POST. The file is read afterwards to show that the body did
    // not reach it.
    EXPECT_EQ(405, Get("/ten.mp3", {"--data-binary", "junk"}).status);
    EXPECT_EQ("0123456789", ReadFile(media_ + "/ten.mp3"));
    // Not registered: 400.
    EXPECT_EQ(400, Get("/never.mp3", {"-X", "PUT"}).status);
    EXPECT_EQ(400, Get("/never.mp3", {"--data-binary", "junk"}).status);
}

TEST_F(MediaHostTest, UploadWithAndWithoutExpect) {
    std::string payload = RandomBytes(static_cast<size_t>(kUploadBytes), 4);
    WriteFile(dir_ + "/payload.bin", payload);

    // `statuses` collects the interim answers too: 100 has to come first, then the final 200.
    CurlResponse with =
        Get("/up1.bin", {"--data-binary", "@" + dir_ + "/payload.bin", "-H", "Expect: 100-continue",
                         "-H", "Content-Type: application/octet-stream"});
    ASSERT_EQ(0, with.curl_exit);
    EXPECT_EQ(200, with.status);
    ASSERT_FALSE(with.statuses.empty());
    EXPECT_EQ(100, with.statuses.front());
    // The file is read after the host has reported the upload as completed, not merely after curl
    // has its answer.
    EXPECT_FALSE(host_.WaitForLine("upload completed: /up1.bin").empty());
    EXPECT_TRUE(ReadFile(dir_ + "/up1.bin") == payload);

    // The empty "Expect:" stops curl from adding the header by itself for a large body, so 200 has
    // to be the one status seen. This target has no declared size.
    CurlResponse without =
        Get("/up2.bin", {"--data-binary", "@" + dir_ + "/payload.bin", "-H", "Expect:"});
    ASSERT_EQ(0, without.curl_exit);
    EXPECT_EQ(200, without.status);
    EXPECT_EQ(std::vector<int>{200}, without.statuses);
    EXPECT_FALSE(host_.WaitForLine("upload completed: /up2.bin").empty());
    EXPECT_TRUE(ReadFile(dir_ + "/up2.bin") == payload);

    // Without a length (chunked) to a target of unknown size.
    CurlResponse chunked = Get("/up3.bin", {"--data-binary", "@" + dir_ + "/payload.bin", "-H",
                                            "Transfer-Encoding: chunked", "-H", "Expect:"});
    ASSERT_EQ(0, chunked.curl_exit);
    EXPECT_EQ(200, chunked.status);
    EXPECT_FALSE(host_.WaitForLine("upload completed: /up3.bin").empty());
    EXPECT_TRUE(ReadFile(dir_ + "/up3.bin") == payload);

    // Progress: with a length, in steps of more than a thousandth of it;
    // without one, only every 1000000 bytes and with total -1.
    std::map<std::string, size_t> progress;
    const std::string& out = host_.Output();
    std::string::size_type pos = 0;
    // Takes each progress line apart. 17 is the length of "upload progress: ", so the URI runs
    // from there to the next blank. The step of one at the end of the loop keeps the search from
    // finding the same line again.
    while ((pos = out.find("upload progress: ", pos)) != std::string::npos) {
        std::string line = out.substr(pos, out.find('\n', pos) - pos);
        std::string uri = line.substr(17, line.find(' ', 17) - 17);
        ++progress[uri];
        // /up2.bin was declared without a size, yet its total is known from the request's
        // Content-Length. Only the chunked upload has none and reports -1.
        std::string total = uri == "/up3.bin" ? "/-1" : "/" + std::to_string(kUploadBytes);
        EXPECT_NE(std::string::npos, line.find(total)) << line;
        ++pos;
    }
    // The lower bounds are loose because the number of reports depends on how the data arrives in
    // pieces. The upper bound for /up3.bin is exact: 10000000 bytes in steps of 1000000 give 10
    // lines at most.
    EXPECT_GT(progress["/up1.bin"], 5u);
    EXPECT_GT(progress["/up2.bin"], 5u);
    EXPECT_GE(progress["/up3.bin"], 1u);
    EXPECT_LE(progress["/up3.bin"], 10u);
    EXPECT_EQ(std::string::npos, out.find("upload failed"));
}

TEST_F(MediaHostTest, EmptyUploadIsAnsweredAndCompleted) {
    // The request is complete with its head: no body piece follows it.
    // Each --upload takes one upload, so each case has a target of its own.
    struct Case {
        const char* target;
        std::vector<std::string> args;
    } cases[] = {
        {"/empty1.bin", {"--data-binary", "@/dev/null", "-H", "Expect:"}},
        {"/empty2.bin", {"--data-binary", "@/dev/null", "-H", "Expect: 100-continue"}},
        {"/empty3.bin",
         {"--data-binary", "@/dev/null", "-H", "Transfer-Encoding: chunked", "-H", "Expect:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<std::string> args = c.args;
        // A host that waits for a body piece which does not come would leave curl hanging. The
        // time limit turns that into a nonzero curl exit.
        args.insert(args.end(), {"--max-time", "10"});
        CurlResponse r = Get(c.target, args);
        ASSERT_EQ(0, r.curl_exit);
        EXPECT_EQ(200, r.status);
        EXPECT_FALSE(host_.WaitForLine(std::string("upload completed: ") + c.target).empty());
        EXPECT_EQ("", ReadFile(dir_ + c.target));
    }
    EXPECT_EQ(std::string::npos, host_.Output().find("upload failed"));
}

TEST_F(MediaHostTest, UploadTargetsTakeOneUploadOfAtMostTheirSize) {
    // Not served as a download.
    EXPECT_EQ(404, Get("/sized.bin").status);
    // "eleven byte" is 11 bytes long, one over the declared 10. The refused upload must not use up
    // the target, as the next one, of exactly 10 bytes, has to succeed.
    EXPECT_EQ(413, Get("/sized.bin", {"--data-binary", "eleven byte", "-H", "Expect:"}).status);
    EXPECT_FALSE(host_.WaitForLine("upload failed: /sized.bin").empty());
    EXPECT_EQ(200, Get("/sized.bin", {"--data-binary", "ten bytes!", "-H", "Expect:"}).status);
    EXPECT_FALSE(host_.WaitForLine("upload completed: /sized.bin").empty());
    EXPECT_EQ("ten bytes!", ReadFile(dir_ + "/sized.bin"));
    // Taken: no second upload.
    EXPECT_EQ(400, Get("/sized.bin", {"--data-binary", "again", "-H", "Expect:"}).status);
    EXPECT_EQ("ten bytes!", ReadFile(dir_ + "/sized.bin"));
}

TEST_F(MediaHostTest, DefaultOutputIsTheHostsOwn) {
    // Healthy paths that the library logs as errors: a first request, a
    // 404, an empty file, a chunked upload, a client leaving early.
    WriteFile(media_ + "/empty.mp4", "");
    EXPECT_EQ(200, Get("/ten.mp3").status);
    EXPECT_EQ(404, Get("/nothing.mp4").status);
    EXPECT_EQ(200, Get("/empty.mp4").status);
    EXPECT_EQ(200, Get("/up3.bin", {"--data-binary", "abc", "-H", "Transfer-Encoding: chunked",
                                    "-H", "Expect:"})
                       .status);
    EXPECT_FALSE(host_.WaitForLine("upload completed: /up3.bin").empty());
    EXPECT_EQ(0, Get("/clip.mp4", {"-r", "0-0"}).curl_exit);
    // A C1 control (CSI) in UTF-8 reaches the terminal escaped.
    EXPECT_EQ(404, Get("/%C2%9B31m.mp4").status);
    EXPECT_EQ(200, Get("/tone.mp3").status);  // after the lines above
    std::string log = ReadFile(dir_ + "/host.log");
    EXPECT_FALSE(HasLibraryLine(log, "E")) << log;
    EXPECT_FALSE(HasLibraryLine(log, "D")) << log;
    // U+009B is the two bytes C2 9B in UTF-8. Each is escaped by itself, and the raw pair must not
    // appear in the log.
    EXPECT_NE(std::string::npos, log.find("not served: /\\xc2\\x9b31m.mp4")) << log;
    EXPECT_EQ(std::string::npos, log.find("\xc2\x9b"));
}

TEST_F(MediaHostTest, UploadIntoMissingFolderFails) {
    CurlResponse r = Get("/bad.bin", {"--data-binary", "some bytes", "-H", "Expect:"});
    ASSERT_EQ(0, r.curl_exit);
    // The failure concerns this request alone: the host keeps running, and TearDown still expects
    // it to stop with status 0.
    EXPECT_EQ(500, r.status);
    EXPECT_FALSE(host_.WaitForLine("upload failed: /bad.bin").empty());
}

TEST_F(MediaHostTest, FiftyParallelCurlRanges) {
    constexpr int kClients = 50;
    std::vector<std::thread> clients;
    // One int per client, sized before the threads start, so each thread writes to an element of
    // its own without a lock. A vector<bool> packs its elements into shared words and would not
    // allow that.
    std::vector<int> good(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        clients.emplace_back([&, i] {
            size_t first = static_cast<size_t>(i) * 100000;
            // Each client asks for a different length, 300001 + i bytes, so mixed-up answers do
            // not match. The last one, i = 49, reads 4900000 to 5200049, still inside the 5242897
            // bytes of the clip.
            size_t last = first + 300000 + static_cast<size_t>(i);
            CurlResponse r = Get("/clip.mp4", {"-H", "Range: bytes=" + std::to_string(first) + "-" +
                                                         std::to_string(last)});
            good[i] = r.status == 206 && r.body == clip_.substr(first, last - first + 1);
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    // Read after all joins. Comparing whole vectors makes a failure show which clients went wrong.
    EXPECT_EQ(std::vector<int>(kClients, 1), good);
}

TEST_F(MediaHostTest, SparseFileAboveFourGiB) {
    const long long size = 5LL * 1024 * 1024 * 1024;
    // 12345 bytes past 4 GiB. An offset cut to 32 bits would land at 12345, inside the hole, and
    // return zeros instead of the text.
    const long long offset = (1LL << 32) + 12345;
    std::string path = media_ + "/huge.mp4";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // Sets the length without writing data, so the file takes little disk space where sparse
        // files are supported. The parts not written read as zeros.
        ASSERT_EQ(0, ::ftruncate(::fileno(f), size));
        ASSERT_EQ(0, ::fseeko(f, offset, SEEK_SET));
        std::fputs("past-four-gib", f);
        std::fclose(f);
    }
    CurlResponse head = Get("/huge.mp4", {"-I"});
    EXPECT_EQ(200, head.status);
    EXPECT_EQ(std::to_string(size), head.Get("content-length"));

    // Both ends of a range are inclusive, so offset to offset + 12 is the 13 bytes of the text.
    std::string range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + 12);
    CurlResponse r = Get("/huge.mp4", {"-H", "Range: " + range});
    EXPECT_EQ(206, r.status);
    EXPECT_EQ("past-four-gib", r.body);
    EXPECT_EQ("bytes " + std::to_string(offset) + "-" + std::to_string(offset + 12) + "/" +
                  std::to_string(size),
              r.Get("content-range"));
    CurlResponse tail = Get("/huge.mp4", {"-H", "Range: bytes=-3"});
    EXPECT_EQ(206, tail.status);
    // The count is given explicitly, since a literal of NUL bytes would end at the first one.
    EXPECT_EQ(std::string(3, '\0'), tail.body);
}

// Runs the program with `args` after `prefix`; stdout and stderr together.
ChildResult RunHost(const std::vector<std::string>& args,
                    const std::vector<std::string>& prefix = {}) {
    // The order is prefix, program, arguments, so a prefix such as env or setpriv becomes the
    // command that runs the host. The program itself may take more than one word.
    std::vector<std::string> argv = prefix;
    for (const std::string& word : ProgramCommand(HostProcess::Binary())) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, std::chrono::seconds(30), true);
}

// As an unprivileged user when run as root, for whom permissions are no
// obstacle.
std::vector<std::string> Unprivileged() {
    if (::getuid() != 0) {
        return {};
    }
    // --clear-groups drops the supplementary groups, which could still grant access, and "--" ends
    // setpriv's own options ahead of the program's.
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

TEST(MediaHostArgsTest, BadArgumentsAreRefusedWithOneLine) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    std::string dir = MakeTempDir("vrx_args_");
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    WriteFile(dir + "/file.mp4", "x");
    WriteFile(dir + "/bad.conf", "# comment\n\nmedia = " + dir + "/media\nfrobnicate = 1\n");
    WriteFile(dir + "/nested.conf", "config = " + dir + "/bad.conf\n");
    // The config file's limits, 4096 bytes a line and 64 KiB in all: at
    // them the next line is read, past them the file is refused.
    const std::string line_at_limit = "#" + std::string(4095, 'x') + "\n";
    WriteFile(dir + "/long-line.conf", line_at_limit + "frobnicate\n");
    WriteFile(dir + "/too-long-line.conf", "#" + std::string(4096, 'x') + "\n");
    std::string full;
    // Leaves room for 11 bytes: the newline added below and the 10 of "frobnicate". 15 lines of
    // 4097 bytes give 61455, the filler adds 4070 characters and a newline for 65526, and the key
    // brings the file to 65536. One more newline makes it too large.
    while (full.size() + line_at_limit.size() <= 65536 - 11) {
        full += line_at_limit;
    }
    full += std::string(65536 - 11 - full.size(), '#') + "\n";
    WriteFile(dir + "/full.conf", full + "frobnicate");  // 65536 bytes
    WriteFile(dir + "/too-large.conf", full + "frobnicate\n");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;  // in the output
    };
    const std::string try_help = "Try 'vrx_mediahost --help' for more information.";
    // A case checks one piece of text, so --help appears twice. Where a limit is just met, the
    // complaint about frobnicate proves that reading went on past it; where it is exceeded, the
    // limit itself is named.
    const Case cases[] = {
        {{"--help"}, 0, "usage: vrx_mediahost"},
        {{"--help"}, 0, "Exit status:"},
        {{"--version"}, 0, "vrx_mediahost (Tessaryn) "},
        {{"--listen", "bogus"}, 2, try_help},
        {{"--listen=bogus"}, 2, "--listen takes loopback or all, not bogus"},
        {{"--listen"}, 2, "missing value after --listen"},
        {{"--upload", "nofile"}, 2, try_help},
        {{"--upload", "/u="}, 2, try_help},
        {{"--frobnicate"}, 2, "vrx_mediahost: unknown option --frobnicate\n" + try_help},
        {{"--verbose=yes"}, 2, "--verbose takes no value"},
        {{"--media", "/nonexistent/folder"}, 2, "media folder /nonexistent/folder not found"},
        {{"--media=" + dir + "/file.mp4"}, 2, dir + "/file.mp4 is not a folder"},
        {{"--interface"}, 2, try_help},
        {{"--interface", ""}, 2, try_help},
        {{"--interface", "../wlan0"}, 2, try_help},
        {{"--interface", "an-interface-name-too-long"}, 2, try_help},
        {{"--name", ""}, 2, try_help},
        {{"--state"}, 2, try_help},
        {{"--config", dir + "/missing.conf"}, 2, "config file " + dir + "/missing.conf: No such"},
        {{"--config=" + dir + "/bad.conf"}, 2, dir + "/bad.conf:4: unknown option --frobnicate"},
        {{"--config", dir + "/nested.conf"}, 2, dir + "/nested.conf:1: "},
        {{"--config", dir + "/long-line.conf"}, 2, "long-line.conf:2: unknown option --frobnicate"},
        {{"--config", dir + "/too-long-line.conf"}, 2, "line 1 is longer than 4096 bytes"},
        {{"--config", dir + "/full.conf"}, 2, "unknown option --frobnicate"},
        {{"--config", dir + "/too-large.conf"}, 2, "larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildResult r = RunHost(c.args);
        EXPECT_EQ(c.exit_code, r.exit_code);
        EXPECT_NE(std::string::npos, r.out.find(c.says)) << r.out;
        if (c.exit_code != 0) {
            // One line of reason, not the whole usage text.
            EXPECT_EQ(std::string::npos, r.out.find("usage:")) << r.out;
        }
    }
    RemoveTree(dir);
}

// No shared default for the state: without XDG_STATE_HOME and HOME the
// program refuses to guess, and names the way out.
TEST(MediaHostArgsTest, NoStateFolderWithoutHome) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    std::string dir = MakeTempDir("vrx_nohome_");
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    // An interface that does not exist: nothing is served even if it ran.
    ChildResult r = RunHost({"--media", dir + "/media", "--interface", "vrxt-none0"},
                            {"env", "-u", "HOME", "-u", "XDG_STATE_HOME"});
    EXPECT_EQ(2, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("no state folder")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("--state DIR")) << r.out;
    RemoveTree(dir);
}

TEST(MediaHostArgsTest, UnreadableMediaFolderIsRefused) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    std::string dir = MakeTempDir("vrx_unreadable_");
    // The unprivileged user has to be able to pass through the parent folder, so that the refusal
    // is about "media" itself.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0));
    ChildResult r = RunHost({"--media", dir + "/media", "--listen", "loopback"}, Unprivileged());
    EXPECT_EQ(2, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("cannot read media folder " + dir + "/media: Permission denied"))
        << r.out;
    RemoveTree(dir);
}

// SIGINT, SIGTERM and SIGHUP all end the program the same clean way.
TEST(MediaHostSignalsTest, EveryStopSignalStopsCleanly) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    std::string dir = MakeTempDir("vrx_signals_");
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    WriteFile(dir + "/media/a.mp3", "abc");
    // The options from a config file, the flags' long names as keys.
    WriteFile(dir + "/host.conf", "media = " + dir + "/media\nlisten=loopback\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A new process for each signal, with the same folder and config file.
        HostProcess host;
        ASSERT_TRUE(host.Start({"--config", dir + "/host.conf"}, dir + "/host.log"));
        EXPECT_FALSE(host.WaitForLine("media folder " + dir + "/media").empty());
        ASSERT_FALSE(host.WaitForLine("press Ctrl-C").empty()) << ReadFile(dir + "/host.log");
        EXPECT_EQ(0, host.Stop(std::chrono::seconds(30), signal));
        // The two lines must follow each other directly, with nothing printed between them.
        EXPECT_NE(std::string::npos, host.Output().find("\nstopping\nstopped\n")) << host.Output();
    }
    RemoveTree(dir);
}

TEST(MediaHostVerboseTest, LibraryLinesAreEscaped) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    std::string dir = MakeTempDir("vrx_verbose_");
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    WriteFile(dir + "/media/a.mp3", "abc");
    HostProcess host;
    ASSERT_TRUE(host.Start({"--media", dir + "/media", "--listen", "loopback", "--verbose"},
                           dir + "/host.log"));
    std::string line = host.WaitForLine("serving http://127.0.0.1:");
    ASSERT_FALSE(line.empty());
    std::string port = line.substr(line.rfind(':') + 1);
    port = port.substr(0, port.find('/'));
    // A decoded ESC in a path, and a first line left unfinished with one.
    EXPECT_EQ(404, Curl(dir, "http://127.0.0.1:" + port + "/%1b[2J.mp3", {"-g"}).status);
    // curl would send a complete request, so bash opens the connection itself through /dev/tcp.
    // printf turns \033 into an ESC byte and sends no line end; the pause gives the host time to
    // read the piece before the connection closes.
    ChildResult raw = RunChild({"bash", "-c",
                                "exec 3<>/dev/tcp/127.0.0.1/" + port +
                                    "; printf 'GET /\\033[31mred' >&3; sleep 1; exec 3>&-"});
    EXPECT_EQ(0, raw.exit_code);
    // A normal request after the broken one shows that the host still serves.
    EXPECT_EQ(200, Curl(dir, "http://127.0.0.1:" + port + "/a.mp3").status);
    EXPECT_EQ(0, host.Stop());
    std::string log = ReadFile(dir + "/host.log");
    EXPECT_TRUE(HasLibraryLine(log, "D")) << "no library lines with --verbose";
    EXPECT_NE(std::string::npos, log.find("\\x1b[2J")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x1b'));
    RemoveTree(dir);
}

bool HaveTool(const std::string& tool) {
    // The exit status of "command -v" tells whether the shell finds the tool. The name is pasted
    // into the command text, so it has to be a plain word.
    return RunChild({"sh", "-c", "command -v " + tool}).exit_code == 0;
}

// The demo folder, written by ffmpeg or (without it) by python3, is served
// and its video plays.
void CheckDemoFolder(bool with_ffmpeg) {
    std::string dir = MakeTempDir("vrx_demo_");
    std::string script = std::string(VRX_SOURCE_DIR) + "/apps/mediahost/make-demo-media.sh";
    // The variable is set in both cases, so a value left in the caller's environment cannot decide
    // which way the files are made.
    ChildResult made =
        RunChild({"env", with_ffmpeg ? "VRX_DEMO_NO_FFMPEG=0" : "VRX_DEMO_NO_FFMPEG=1", "bash",
                  script, dir + "/demo"});
    ASSERT_EQ(0, made.exit_code);

    HostProcess host;
    ASSERT_TRUE(host.Start({"--media", dir + "/demo", "--listen", "loopback"}, dir + "/host.log"));
    std::string line = host.WaitForLine("serving http://127.0.0.1:");
    ASSERT_FALSE(line.empty()) << ReadFile(dir + "/host.log");
    std::string base = line.substr(8, line.find('/', 15) - 8);
    // The two leading blanks tell a listed media URL from the "serving" line, which contains the
    // same address.
    std::string listed = host.WaitForLine("  http://127.0.0.1:");
    EXPECT_NE(std::string::npos, listed.find("/clip.avi"));

    CurlResponse video = Curl(dir, base + "/clip.avi", {"-I"});
    EXPECT_EQ(200, video.status);
    EXPECT_EQ("video/x-msvideo", video.Get("content-type"));
    EXPECT_EQ(base + "/clip.srt", video.Get("captioninfo.zel"));
    EXPECT_TRUE(ReadFile(dir + "/demo/clip.avi") == Curl(dir, base + "/clip.avi").body);
    EXPECT_EQ(ReadFile(dir + "/demo/clip.srt"), Curl(dir, base + "/clip.srt").body);

    // Depends on ffmpeg being installed, not on who wrote the files, so the video made by python3
    // is decoded too where possible.
    if (HaveTool("ffmpeg")) {
        // A real player's pipeline: demux and decode every frame over HTTP.
        for (const char* clip : {"/clip.avi", "/clip.mp4"}) {
            // /clip.mp4 is tried only when the script was allowed to use ffmpeg.
            if (!with_ffmpeg && std::string(clip) == "/clip.mp4") {
                continue;
            }
            SCOPED_TRACE(clip);
            ChildResult play = RunChild(
                {"ffmpeg", "-nostdin", "-v", "error", "-i", base + clip, "-f", "null", "-"});
            EXPECT_EQ(0, play.exit_code);
        }
    }
    EXPECT_EQ(0, host.Stop());
    RemoveTree(dir);
}

TEST(MediaHostDemoTest, DemoFolderWithoutFfmpeg) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 is needed to write the demo files without ffmpeg";
    }
    CheckDemoFolder(false);
}

TEST(MediaHostDemoTest, DemoFolderWithFfmpeg) {
    if (!HostProcess::Available()) {
        GTEST_SKIP() << "host program not built (VRX_BUILD_APPS=OFF)";
    }
    // Without this check the script would have to make the files some other way, and the test
    // would not cover what its name says.
    if (!HaveTool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    CheckDemoFolder(true);
}

}  // namespace
}  // namespace vrx_test
