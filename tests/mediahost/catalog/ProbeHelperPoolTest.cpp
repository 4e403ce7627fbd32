// test-labels: threaded
#include "apps/mediahost/catalog/ProbeHelperPool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/mediahost/catalog/MediaProbe.h"
#include "apps/mediahost/catalog/ProbeCancel.h"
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
// Longer than any test runs: a wait that ends did not end by the clock.
constexpr std::chrono::milliseconds kNeverAnswer{600000};
// A fake helper in the pool's protocol: answers each request with its
// "path" and notes its start in "starts" beside it. It hangs on a path
// naming "hang", dies on one naming "crash", and sends garbage for one
// naming "garbage". With a number in "gather" beside it, it reads that
// many requests before answering any.
constexpr const char* kFakeHelper = R"(#!/usr/bin/python3
import os, signal, sys, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "starts"), "a") as f:
    f.write("%d\n" % os.getpid())
try:
    gather = int(open(os.path.join(here, "gather")).read())
except (OSError, ValueError):
    gather = 1
inp, out = sys.stdin.buffer, sys.stdout.buffer
def request():
    line = inp.readline()
    if not line:
        sys.exit(0)
    body, at, fields = inp.read(int(line)), 0, {}
    while at < len(body):
        space = body.index(b" ", at)
        newline = body.index(b"\n", space)
        n = int(body[space + 1:newline])
        fields[body[at:space]] = body[newline + 1:newline + 1 + n]
        at = newline + 2 + n
    return fields[b"path"]
def answer(path):
    if b"hang" in path:
        time.sleep(600)
    if b"crash" in path:
        os.kill(os.getpid(), signal.SIGKILL)
    if b"garbage" in path:
        out.write(b"garbage\n")
        out.flush()
        time.sleep(600)
    body = b"path %d\n%s\n" % (len(path), path)
    out.write(b"%d\n%s" % (len(body), body))
    out.flush()
while True:
    paths = [request() for _ in range(gather)]
    for p in paths:
        answer(p)
)";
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
    // The fake helper, gathering `gather` requests before answering.
    std::string Fake(int gather = 1) {
        WriteFile(dir_ + "/gather", std::to_string(gather));
        return Script("fake.py", kFakeHelper);
    }
    int Starts() {
        std::ifstream in(dir_ + "/starts");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
        }
        return n;
    }
    static std::vector<ProbeMessage::Fields> Requests(const std::vector<std::string>& paths) {
        std::vector<ProbeMessage::Fields> requests;
        for (const std::string& p : paths) {
            requests.push_back(ProbeFields::FrameRequest(p));
        }
        return requests;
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

// A batch longer than the pipeline is answered in order by one helper,
// which gets a whole pipeline's requests before it must answer the first.
TEST_F(ProbeHelperPoolTest, ABatchIsWrittenAheadOfItsAnswers) {
    ProbeHelperPool pool;
    pool.SetProgram(Fake(static_cast<int>(ProbeHelperPool::kMaxPipeline)), kNeverAnswer, kLongIdle);
    std::vector<std::string> paths;
    for (size_t i = 0; i < 2 * ProbeHelperPool::kMaxPipeline; ++i) {
        paths.push_back("/media/f" + std::to_string(i) + ".mp3");
    }
    std::vector<ProbeMessage::Fields> answers;
    std::vector<ProbeHelperPool::Status> status = pool.CallMany(Requests(paths), answers);
    ASSERT_EQ(paths.size(), status.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ProbeHelperPool::Status::kAnswered, status[i]);
        EXPECT_EQ(paths[i], answers[i]["path"]);
    }
    EXPECT_EQ(1, Starts());
    EXPECT_EQ(1u, pool.Running());
}

// A helper failing on one file of a batch costs that file only: the files
// before it keep their answers, the ones after it go to a fresh helper. A
// file the helper died on is first asked alone of a fresh helper.
TEST_F(ProbeHelperPoolTest, AFailureInABatchCostsThatFileOnly) {
    struct Case {
        const char* kind;
        int starts;
    };
    const Case cases[] = {{"hang", 2}, {"crash", 3}, {"garbage", 2}};
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        SCOPED_TRACE(kind);
        ::unlink((dir_ + "/starts").c_str());
        ProbeHelperPool pool;
        pool.SetProgram(Fake(), kFakeAnswerTime, kLongIdle);
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i) {
            paths.push_back("/media/" + (i == 2 ? kind : "f" + std::to_string(i)));
        }
        std::vector<ProbeMessage::Fields> answers;
        std::vector<ProbeHelperPool::Status> status = pool.CallMany(Requests(paths), answers);
        ASSERT_EQ(paths.size(), status.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 2) {
                EXPECT_EQ(ProbeHelperPool::Status::kFailed, status[i]);
                EXPECT_TRUE(answers[i].empty());
            } else {
                EXPECT_EQ(ProbeHelperPool::Status::kAnswered, status[i]);
                EXPECT_EQ(paths[i], answers[i]["path"]);
            }
        }
        EXPECT_EQ(c.starts, Starts());
        EXPECT_EQ(1u, pool.Running());  // the fresh one, idle
    }
}

// A fired cancel ends the wait on a hanging helper, which is killed, and
// later calls fail without starting one.
TEST_F(ProbeHelperPoolTest, ACancelEndsTheWaitOnAHangingHelper) {
    ProbeHelperPool pool;
    pool.SetProgram(Fake(), kNeverAnswer, kLongIdle);
    ProbeCancel cancel;
    std::vector<ProbeHelperPool::Status> status;
    std::vector<ProbeMessage::Fields> answers;
    std::thread caller([&] {
        status =
            pool.CallMany(Requests({"/media/f0", "/media/hang", "/media/f2"}), answers, &cancel);
    });
    // Started, and so asked: the cancel ends the wait wherever it is.
    ASSERT_TRUE(WaitFor([&] { return pool.Running() == 1 && Starts() == 1; }));
    cancel.Fire();
    caller.join();
    ASSERT_EQ(3u, status.size());
    EXPECT_NE(ProbeHelperPool::Status::kFailed, status[0]);
    EXPECT_EQ(ProbeHelperPool::Status::kCancelled, status[1]);
    EXPECT_EQ(ProbeHelperPool::Status::kCancelled, status[2]);
    EXPECT_EQ(0u, pool.Running());
    ProbeMessage::Fields answer;
    EXPECT_FALSE(pool.Call(ProbeFields::FrameRequest(song_), answer, &cancel));
    EXPECT_EQ(1, Starts());
}

// Files probed together by the real helper: one it hangs on (a FIFO no
// one writes, whose open blocks) costs no other file its details, though
// the answers before it were held for the rest of the batch.
TEST_F(ProbeHelperPoolTest, AHangInARealHelpersBatchCostsThatFileOnly) {
    ASSERT_EQ(0, ::mkfifo((dir_ + "/stuck.mp3").c_str(), 0600));
    ProbeHelperPool pool;
    // Short for a test, long for a probe under a sanitizer on a loaded
    // machine.
    pool.SetProgram(vrx_test::TestProbeHelper(), std::chrono::seconds(5), kLongIdle);
    std::vector<ProbeMessage::Fields> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(ProbeFields::ProbeRequest(i == 2 ? dir_ + "/stuck.mp3" : song_, false));
    }
    std::vector<ProbeMessage::Fields> answers;
    std::vector<ProbeHelperPool::Status> status = pool.CallMany(requests, answers);
    ASSERT_EQ(requests.size(), status.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 2) {
            EXPECT_EQ(ProbeHelperPool::Status::kFailed, status[i]);
            continue;
        }
        ASSERT_EQ(ProbeHelperPool::Status::kAnswered, status[i]);
        MediaInfo info;
        bool read = false;
        ASSERT_TRUE(ProbeFields::ReadProbeAnswer(answers[i], read, info, nullptr));
        EXPECT_TRUE(read);
        EXPECT_EQ(vrx_test::kSongArtist, info.artist);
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
