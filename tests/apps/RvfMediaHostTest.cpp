// The host program with its live item enabled, fed by the recorder
// program, watched by a socket client and, where installed, by ffmpeg.
#include "apps/rvfrecorder/RvfRingWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/apps/HostHarness.h"
#include "tests/dms_streaming/RvfServerFixture.h"

namespace {

using std::chrono::milliseconds;
using namespace vrx_test;

const std::string kRecorder = std::string(VRX_BINARY_DIR) + "/apps/rvfrecorder/vrx_rvfrecorder";

// A background program with its output discarded; stopped with SIGTERM.
class Background {
  public:
    // Returns true once the fork works, which doesn't prove that the program runs: a failed exec
    // shows up later as exit code 127 from Stop.
    bool Start(const std::string& binary, const std::vector<std::string>& args) {
        pid_ = ::fork();
        // The child must not fall back into the test code. Either execv replaces it or _exit ends
        // it without running the parent's exit handlers and destructors a second time.
        if (pid_ == 0) {
            // Just descriptor 1 is redirected, so error messages still reach the test's own
            // stderr.
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            std::vector<std::string> all = ProgramCommand(binary);
            all.insert(all.end(), args.begin(), args.end());
            // The pointers refer to the strings in `all`, which must stay unchanged until execv
            // has run.
            std::vector<char*> argv;
            for (const std::string& a : all) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }
    // The exit code, or -1 if it had to be killed.
    int Stop() {
        // Covers a program that never started and one already reaped. Without the guard, kill
        // would get -1, which addresses every process the user may signal.
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Polls for about ten seconds (1000 rounds of 10 ms) before resorting to SIGKILL.
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the id may be given to another process, so it is forgotten here.
                // The destructor's later Stop then does nothing.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    // A failed ASSERT leaves the test body early; the destructor still ends the program then.
    ~Background() { Stop(); }

  private:
    pid_t pid_ = -1;
};

// Gives each test a temporary directory holding the media folder, the host's log and the ring. The
// fixture settles just the ring's path; the recorder, run by each test, writes the file.
class RvfMediaHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostProcess::Available() || ::access(kRecorder.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "host or recorder program not built (VRX_BUILD_APPS=OFF)";
        }
        dir_ = MakeTempDir("vrx_rvf_host_");
        ASSERT_EQ(0, RunChild({"mkdir", "-p", dir_ + "/media"}).exit_code);
        ring_ = dir_ + "/ring";
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no directory was made and `dir_` is still
        // empty.
        if (!dir_.empty()) {
            RunChild({"rm", "-rf", dir_});
        }
    }

    // Starts the host on the ring; the port it serves on, or 0.
    int StartHost() {
        if (!host_.Start({"--media", dir_ + "/media", "--listen", "loopback", "--live", ring_},
                         dir_ + "/host.log")) {
            return 0;
        }
        // No port is passed to the host, so the one it serves on has to be read from its output.
        std::string line = host_.WaitForLine("serving http://127.0.0.1:");
        if (line.empty()) {
            return 0;
        }
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_FALSE(host_.WaitForLine("live recording from " + ring_).empty());
        return std::atoi(line.c_str() + std::strlen("serving http://127.0.0.1:"));
    }

    std::string dir_;
    std::string ring_;
    HostProcess host_;
};

// The recorder finishes before the host starts, so the client is served from a finished recording.
// At 30000 bytes a block, the 200000 bytes take seven blocks: six full ones and one of 20000.
TEST_F(RvfMediaHostTest, LiveItemStreamsTheRecordedFileExactly) {
    std::string input = RandomBytes(200000, 7);
    { std::ofstream(dir_ + "/in.bin", std::ios::binary).write(input.data(), input.size()); }
    // The temporary stream above is closed at the end of its statement, so the recorder finds the
    // whole file on disk.
    std::vector<std::string> command = ProgramCommand(kRecorder);
    command.insert(command.end(),
                   {"--ring", ring_, "--input", dir_ + "/in.bin", "--block-data", "30000"});
    ChildResult recorded = RunChild(command);
    ASSERT_EQ(0, recorded.exit_code);
    ASSERT_NE(std::string::npos, recorded.out.find("input ended"));

    int port = StartHost();
    ASSERT_GT(port, 0) << ReadFile(dir_ + "/host.log");
    rvf_test::LiveClient client(port, "GET");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(206, client.Status());
    EXPECT_EQ("video/x-avi", client.Header("Content-Type"));
    ASSERT_TRUE(client.ReadBody(input.size()));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary strings of 200000
    // bytes.
    EXPECT_TRUE(client.body() == input);
    EXPECT_FALSE(host_.WaitForLine("live stream session started").empty());
    EXPECT_EQ(0, host_.Stop());
}

TEST_F(RvfMediaHostTest, PlayerDecodesTheLiveRecording) {
    if (RunChild({"sh", "-c", "command -v ffmpeg"}).exit_code != 0) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    // Four seconds at 25 frames a second make 100 frames, twice the 50 that each viewer decodes
    // below.
    const std::string ts = dir_ + "/clip.ts";
    ChildResult made = RunChild({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg2video",
                                 "-q:v", "5", "-f", "mpegts", ts});
    if (made.exit_code != 0) {
        GTEST_SKIP() << "ffmpeg cannot encode MPEG-2 here";
    }
    // Unlike in the test above, the host starts first, while the ring file doesn't exist yet.
    int port = StartHost();
    ASSERT_GT(port, 0) << ReadFile(dir_ + "/host.log");
    // The recorder keeps feeding the recording in a loop while ffmpeg plays.
    Background recorder;
    ASSERT_TRUE(recorder.Start(kRecorder, {"--ring", ring_, "--input", ts, "--loop"}));
    // Each viewer in a row gets a clean stream: the host asks the recorder
    // for a fresh ring as each live session starts.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/livestream.avi";
    // The second and third rounds show that a live session can start again after an earlier viewer
    // has left.
    for (int viewer = 1; viewer <= 3; ++viewer) {
        SCOPED_TRACE("viewer " + std::to_string(viewer));
        ChildResult play = RunChild(
            {"sh", "-c", "ffmpeg -nostdin -v error -i '" + url + "' -frames:v 50 -f null - 2>&1"});
        EXPECT_EQ(0, play.exit_code) << play.out;
        // With "-v error" ffmpeg prints errors alone, and 2>&1 puts them into this output. An
        // empty string is therefore a stricter check than the exit code, which can be 0 despite
        // decoding errors.
        EXPECT_EQ("", play.out);
        EXPECT_FALSE(host_.WaitForLine("live stream session started").empty());
        // The player left; the next blocks find the connection gone.
        EXPECT_FALSE(
            host_.WaitForLine("live stream session ended", std::chrono::seconds(30)).empty());
    }
    // Checked after the last session, so the output covers all three viewers.
    EXPECT_EQ(std::string::npos, host_.Output().find("no recorder answered"));
    EXPECT_EQ(0, recorder.Stop());
    EXPECT_EQ(0, host_.Stop());
}

}  // namespace
