// test-labels: threaded
#include "apps/mediahost/catalog/ProbeHelperPool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "apps/mediahost/catalog/MediaProbe.h"
#include "apps/mediahost/catalog/ProbeFields.h"
#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;
using vrx_test::WriteFile;

// Short enough for a test, long enough for a helper start under ASan on a
// loaded machine: failures must come from the fakes, not from the clock.
constexpr std::chrono::milliseconds kFakeAnswerTime{1500};
constexpr std::chrono::milliseconds kLongIdle{60000};
constexpr std::chrono::milliseconds kShortIdle{100};
// Generous bound for waiting on the janitor.
constexpr std::chrono::seconds kWaitBound{20};

class ProbeHelperPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("vrx_probepool_");
        ASSERT_FALSE(dir_.empty());
        ASSERT_FALSE(vrx_test::MediaOriginal().empty());
        song_ = vrx_test::MediaOriginal() + "/Music/song.mp3";
    }
    void TearDown() override { RemoveTree(dir_); }

    std::string Script(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        WriteFile(path, text);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    bool Probe(ProbeHelperPool& pool, MediaInfo& info) {
        ProbeMessage::Fields answer;
        bool read = false;
        return pool.Call(ProbeFields::ProbeRequest(song_, false), answer) &&
               ProbeFields::ReadProbeAnswer(answer, read, info, nullptr) && read;
    }
    static bool WaitFor(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + kWaitBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string dir_, song_;
};

// Whatever a helper does wrong, the call fails within its time, the helper
// is gone, and the next call with a sound helper works.
TEST_F(ProbeHelperPoolTest, AFailingHelperCostsOneCall) {
    struct Case {
        const char* what;
        std::string script;  // body of a shell script
    };
    const Case cases[] = {
        {"hangs", "exec sleep 600\n"},
        {"crashes", "kill -SEGV $$\n"},
        {"exits at once", "exit 0\n"},
        {"answers garbage", "printf 'garbage\\n'\nexec sleep 600\n"},
        {"answers a malformed body", "printf '5\\nhello'\nexec sleep 600\n"},
        {"announces more than it sends", "printf '1234567\\n'\nexec sleep 600\n"},
        {"announces too much", "printf '99999999\\n'\nexec sleep 600\n"},
    };
    ProbeHelperPool pool;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool.SetProgram(Script("fake" + std::to_string(n++), "#!/bin/sh\n" + c.script),
                        kFakeAnswerTime, kLongIdle);
        MediaInfo info;
        EXPECT_FALSE(Probe(pool, info));
        EXPECT_EQ(0, info.duration_ms);
        EXPECT_EQ(0u, pool.Running());
    }
    pool.SetProgram(dir_ + "/missing", kFakeAnswerTime, kLongIdle);
    MediaInfo info;
    EXPECT_FALSE(Probe(pool, info));
    pool.SetProgram(vrx_test::TestProbeHelper(), ProbeHelperPool::kAnswerTime, kLongIdle);
    ASSERT_TRUE(Probe(pool, info));
    EXPECT_EQ("mp3", info.audio_codec);
}

// One helper serves call after call, and stops once idle.
TEST_F(ProbeHelperPoolTest, OneHelperServesARunAndStopsWhenIdle) {
    ProbeHelperPool pool;
    pool.SetProgram(vrx_test::TestProbeHelper(), ProbeHelperPool::kAnswerTime, kLongIdle);
    for (int i = 0; i < 3; ++i) {
        MediaInfo info;
        ASSERT_TRUE(Probe(pool, info));
        EXPECT_EQ(1u, pool.Running());
    }
    pool.SetProgram(vrx_test::TestProbeHelper(), ProbeHelperPool::kAnswerTime, kShortIdle);
    EXPECT_EQ(0u, pool.Running());  // setting the program stops the idle ones
    MediaInfo info;
    ASSERT_TRUE(Probe(pool, info));
    EXPECT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
    // And starts again when asked.
    ASSERT_TRUE(Probe(pool, info));
    EXPECT_EQ(2, info.channels);
}

// Many callers share at most kMaxHelpers helpers.
TEST_F(ProbeHelperPoolTest, CallersShareAtMostMaxHelpers) {
    ProbeHelperPool pool;
    pool.SetProgram(vrx_test::TestProbeHelper(), ProbeHelperPool::kAnswerTime, kLongIdle);
    std::atomic<int> ok{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                MediaInfo info;
                ok += Probe(pool, info) ? 1 : 0;
                if (pool.Running() > ProbeHelperPool::kMaxHelpers) {
                    over = true;
                }
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(24, ok.load());
    EXPECT_FALSE(over.load());
    EXPECT_LE(pool.Running(), ProbeHelperPool::kMaxHelpers);
}

// A helper that exited after answering (as on its own idle exit) is
// replaced by a fresh one for the next call.
TEST_F(ProbeHelperPoolTest, AnExitedHelperIsReplaced) {
    std::string once = Script("once",
                              "#!/usr/bin/python3\n"
                              "import sys\n"
                              "n = int(sys.stdin.buffer.readline())\n"
                              "sys.stdin.buffer.read(n)\n"
                              "sys.stdout.buffer.write(b'7\\nok 1\\n0\\n')\n");
    ProbeHelperPool pool;
    pool.SetProgram(once, kFakeAnswerTime, kLongIdle);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ProbeMessage::Fields answer;
        EXPECT_TRUE(pool.Call(ProbeFields::FrameRequest(song_), answer));
        EXPECT_EQ("0", answer["ok"]);
    }
}

// The catalog's own entry points go through the shared pool.
TEST_F(ProbeHelperPoolTest, MediaProbeFailsCleanlyWithAHangingHelper) {
    ProbeHelperPool::Shared().SetProgram(Script("hang", "#!/bin/sh\nexec sleep 600\n"),
                                         kFakeAnswerTime);
    MediaInfo info;
    std::string picture = "stale";
    EXPECT_FALSE(MediaProbe::Probe(song_, info, &picture));
    EXPECT_TRUE(picture.empty());
    ProbeHelperPool::Shared().SetProgram(vrx_test::TestProbeHelper());
    EXPECT_TRUE(MediaProbe::Probe(song_, info, &picture));
    EXPECT_EQ(vrx_test::kSongArtist, info.artist);
}

}  // namespace
}  // namespace mediahost
