// The recorder program, run as its own process against real ring files.
#include "apps/rvfrecorder/RvfRingWriter.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramCommand.h"

// Handed to posix_spawn so that the recorder inherits the test's environment.
extern char** environ;

namespace {

namespace layout = mediasharedevice::dms_streaming;
using vrx_rvfrecorder::RvfRingWriter;

const std::string kRecorder = std::string(VRX_BINARY_DIR) + "/apps/rvfrecorder/vrx_rvfrecorder";

// One recorder process with its standard output on a pipe.
class Recorder {
  public:
    // Starts the process at once. If the pipe or the spawn fails, `pid_` stays or becomes -1, so
    // tests ask started() before they use the object.
    explicit Recorder(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        // These actions run in the child before the program starts, in the order they were added:
        // the pipe's write end becomes standard output, then the unused read end is closed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all = vrx_test::ProgramCommand(kRecorder);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has just closed its own copy of the write end. If it kept that copy open,
        // read would never report the end of the output after the recorder exits.
        out_ = fds[0];
    }
    ~Recorder() {
        // True just while a child is unreaped, since Wait sets `pid_` to -1 on success. A recorder
        // left running by a failed ASSERT is killed and reaped here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    bool started() const { return pid_ > 0; }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads output until a line contains `needle`; bounded by `timeout_ms`.
    bool WaitForOutput(const std::string& needle, int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Searches everything read since the start, so a needle that has already appeared matches
        // at once, without waiting for a new occurrence.
        while (output_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the remaining time
            // decides whether to go on.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buf[512];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // End of the output or a read error: no more text can come, so there is no point in
            // waiting for the deadline.
            if (n <= 0) {
                return output_.find(needle) != std::string::npos;
            }
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Exit status, or -1 if it did not end within `timeout_ms`.
    // Output is drained meanwhile, so a chatty recorder never blocks.
    int Wait(int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // While the recorder runs, Drain's wait of up to 10 ms also paces this loop.
            if (r != pid_ && !Drain(10)) {
                // At the end of the output poll returns at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (r == pid_) {
                pid_ = -1;
                // The pipe can still hold text after the process has ended. Emptying it here lets
                // tests find the recorder's last lines in output() once Wait returns.
                while (Drain(0)) {
                }
                // Death by a signal is reported the way shells do it, as 128 plus the signal
                // number: SIGKILL, number 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& output() const { return output_; }

  private:
    // Appends what the pipe holds within `timeout_ms`; false when nothing.
    bool Drain(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        // The descriptor is tested first because poll ignores a negative one and would just sit
        // out the timeout.
        if (out_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        // The end of the output counts as nothing, which is what ends the `while (Drain(0))` loop
        // in Wait.
        if (n <= 0) {
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    // Filled by both WaitForOutput and Drain, so text read while waiting for one thing stays
    // available to later checks.
    std::string output_;
};

// Tries the condition every 5 ms and once more at the limit. Time is counted in sleeps, not read
// from a clock, so a slow condition makes the real wait longer than `timeout_ms`.
bool Eventually(const std::function<bool()>& condition, int timeout_ms = 10000) {
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Gives each test its own ring path and lets it look at the file directly, apart from the
// recorder, through Size, ReadBlock and ClearMarker.
class RvfRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (::stat(kRecorder.c_str(), &st) != 0) {
            GTEST_SKIP() << "recorder program not built (VRX_BUILD_APPS=OFF): " << kRecorder;
        }
        // The process id and test name keep test programs that run side by side from sharing a
        // ring.
        path_ = ::testing::TempDir() + "rvf_rec_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        std::remove(path_.c_str());
        // Just one test writes the ".in" file; for the others this remove fails harmlessly.
        std::remove((path_ + ".in").c_str());
    }

    // A missing file gives -1 and an empty one 0. The hangup test needs that difference, as it
    // waits for a ring that exists but is empty.
    long long Size() const {
        struct stat st;
        return ::stat(path_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }

    // Marker, length and data of block `index` as the file holds them.
    bool ReadBlock(long long index, std::uint32_t& marker, std::vector<unsigned char>& data) const {
        // Opened anew on each call, so that polling sees the file's present content and not an
        // earlier buffer.
        std::ifstream in(path_, std::ios::binary);
        std::vector<unsigned char> raw(static_cast<size_t>(layout::kRvfBlockSize));
        in.seekg(index * layout::kRvfBlockSize);
        // Fails if the file is too short to hold the whole block, for instance while the ring is
        // empty during re-creation.
        if (!in.read(reinterpret_cast<char*>(raw.data()), raw.size())) {
            return false;
        }
        marker = layout::RvfDecodeU32(raw.data());
        std::uint32_t length = layout::RvfDecodeU32(raw.data() + 4);
        // Must come before the copy: a larger length could take the range below past the end of
        // `raw`.
        if (length > layout::kRvfMaxDataLength) {
            return false;
        }
        // The data follows an 8-byte head, the marker at offset 0 and the length at 4. A length of
        // 1234 copies bytes 8 to 1241.
        data.assign(raw.begin() + 8, raw.begin() + 8 + length);
        return true;
    }

    // Plays the part of a reader that has finished with a block, which lets the recorder use it
    // again. Length and data stay as they were.
    void ClearMarker(long long index) const {
        // "r+b" changes the file in place; a "w" mode would cut the ring to nothing while the
        // recorder is using it.
        std::FILE* f = std::fopen(path_.c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        std::fseek(f, static_cast<long>(index * layout::kRvfBlockSize), SEEK_SET);
        const unsigned char zero[4] = {0, 0, 0, 0};
        std::fwrite(zero, 1, 4, f);
        // Closing flushes the four bytes to the file, where the recorder can see them.
        std::fclose(f);
    }

    std::string path_;
};

// Three generated blocks must still leave a ring of full size, with the remaining blocks unmarked
// and of length 0.
TEST_F(RvfRecorderTest, LaysOutTheRingAndWritesGeneratedBlocks) {
    Recorder rec({"--ring", path_, "--blocks", "3", "--block-data", "1234"});
    ASSERT_TRUE(rec.started());
    EXPECT_EQ(0, rec.Wait());
    EXPECT_EQ(layout::kRvfRingSize, Size());
    for (long long b = 0; b < layout::kRvfBlockCount; ++b) {
        // Starts at a value that is neither 0 nor 1, so a marker that was never filled in can't
        // pass the checks.
        std::uint32_t marker = 99;
        std::vector<unsigned char> data;
        ASSERT_TRUE(ReadBlock(b, marker, data)) << b;
        if (b < 3) {
            EXPECT_EQ(1u, marker) << b;
            EXPECT_EQ(RvfRingWriter::PatternPayload(b, 1234), data) << b;
        } else {
            EXPECT_EQ(0u, marker) << b;
            EXPECT_TRUE(data.empty()) << b;
        }
    }
    // Three blocks of 1234 bytes make 3702.
    EXPECT_NE(std::string::npos, rec.output().find("stopped after 3 blocks, 3702 bytes"));
}

// 2500 bytes at 1000 a block fill two blocks and half of a third. The fourth must stay unmarked
// and empty, so joining all four gives back exactly the input.
TEST_F(RvfRecorderTest, FeedsAnInputFileInOrderAndStopsAtItsEnd) {
    std::vector<unsigned char> input(2500);
    for (size_t i = 0; i < input.size(); ++i) {
        // The values repeat every 256 bytes, but 1000 is no multiple of 256, so the blocks begin
        // differently (3, 91 and 179) and a swapped pair would be noticed.
        input[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    {
        // The inner scope closes the stream, so the input is complete on disk before the recorder
        // opens it.
        std::ofstream out(path_ + ".in", std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), input.size());
    }
    Recorder rec({"--ring", path_, "--input", path_ + ".in", "--block-data", "1000"});
    ASSERT_TRUE(rec.started());
    EXPECT_EQ(0, rec.Wait());
    std::vector<unsigned char> joined;
    for (long long b = 0; b < 4; ++b) {
        std::uint32_t marker = 0;
        std::vector<unsigned char> data;
        ASSERT_TRUE(ReadBlock(b, marker, data));
        EXPECT_EQ(b < 3 ? 1u : 0u, marker) << b;
        joined.insert(joined.end(), data.begin(), data.end());
    }
    EXPECT_EQ(input, joined);
    EXPECT_NE(std::string::npos, rec.output().find("input ended"));
}

// Without "--blocks" the recorder goes on until it is signalled. Blocks are counted from 0, so
// "block 89 written" reports the ninetieth, the last that fits before one must be reused.
TEST_F(RvfRecorderTest, ReusesABlockOnlyAfterItsMarkerIsClearedAndStopsOnSignal) {
    Recorder rec({"--ring", path_, "--block-data", "100", "--verbose"});
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.WaitForOutput("block 89 written"));
    // The ring is full: the recorder waits for block 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::string::npos, rec.output().find("block 90 written"));
    ClearMarker(0);
    ASSERT_TRUE(rec.WaitForOutput("block 90 written"));
    std::uint32_t marker = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadBlock(0, marker, data));
    EXPECT_EQ(1u, marker);
    // The count runs on past the end of the ring: the data now in position 0 is that of block 90,
    // not block 0 again.
    EXPECT_EQ(RvfRingWriter::PatternPayload(90, 100), data);
    rec.Signal(SIGTERM);
    EXPECT_EQ(0, rec.Wait());
    // Blocks 0 to 90 make 91. Wait has emptied the pipe, so this closing line is in the output.
    EXPECT_NE(std::string::npos, rec.output().find("stopped after 91 blocks"));
}

TEST_F(RvfRecorderTest, HangupRecreatesTheRingThroughAnEmptyFile) {
    // Eventually looks every 5 ms, so an empty phase held for 400 ms is long enough to be caught.
    Recorder rec({"--ring", path_, "--block-data", "100", "--hold-ms", "400", "--verbose"});
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.WaitForOutput("block 89 written"));
    rec.Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] { return Size() == 0; }));
    ASSERT_TRUE(rec.WaitForOutput("ring re-created"));
    // The new ring starts at block 0 with the recording from its start.
    EXPECT_TRUE(Eventually([&] {
        std::uint32_t marker = 0;
        std::vector<unsigned char> data;
        // Blocks are written in order, so a marked block 2 means that block 0, read below, is
        // already complete. ReadBlock just returns false while the file is too short.
        return ReadBlock(2, marker, data) && marker == 1;
    }));
    EXPECT_EQ(layout::kRvfRingSize, Size());
    std::uint32_t marker = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadBlock(0, marker, data));
    // After a hangup the generated data is numbered from 0 again, where the test above goes on to
    // 90.
    EXPECT_EQ(RvfRingWriter::PatternPayload(0, 100), data);
    rec.Signal(SIGINT);
    EXPECT_EQ(0, rec.Wait());
}

// At 10k a second, blocks of 1000 bytes are due 100 ms apart, so four blocks have three gaps.
// There is no upper limit, so a slow machine can't fail the test.
TEST_F(RvfRecorderTest, RateSpreadsTheBlocksOverTime) {
    // Taken before the process starts, so its start-up time can just lengthen the measured span.
    auto start = std::chrono::steady_clock::now();
    Recorder rec({"--ring", path_, "--rate", "10k", "--block-data", "1000", "--blocks", "4"});
    ASSERT_TRUE(rec.started());
    EXPECT_EQ(0, rec.Wait());
    auto took = std::chrono::steady_clock::now() - start;
    // Blocks are due at 0, 100, 200 and 300 ms.
    EXPECT_GE(took, std::chrono::milliseconds(290));
}

TEST_F(RvfRecorderTest, BadOptionsAreRefused) {
    // Values out of range or not numeric, an unknown option, an option without its value and an
    // input file that doesn't exist.
    const std::vector<std::vector<std::string>> cases = {
        {"--block-data", "0"},
        {"--block-data", "37493"},
        {"--rate", "fast"},
        {"--blocks", "-1"},
        {"--what"},
        {"--ring"},
        {"--input", "/nonexistent/x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> all = {"--ring", path_};
        // Appended after a valid ring path, so that the refusal comes from the case itself. The
        // lone "--ring" ends up last, with no value behind it.
        all.insert(all.end(), args.begin(), args.end());
        Recorder rec(all);
        ASSERT_TRUE(rec.started());
        int status = rec.Wait();
        // Either code counts as a refusal. A recorder that accepted the options and kept running
        // would give -1 after Wait's ten seconds, and one killed by a signal 128 or more, so both
        // fail here.
        EXPECT_TRUE(status == 1 || status == 2) << status;
    }
}

}  // namespace
