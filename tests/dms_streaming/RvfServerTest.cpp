// test-labels: threaded
// The live-recording stream through the real HTTP server and a socket
// client, with the recorder's writer filling the ring.
#include "dms_streaming/RvfLiveStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/dms_streaming/RvfServerFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramCommand.h"

// The tests fill a ring file through writer_ and read it back over a socket with LiveClient. Where
// content matters, the received bytes are compared with Pattern for the same block numbers and
// lengths. Only one live session may hold the slot: DoesRvfSessionExist tells whether it is taken,
// and host_.created and host_.closed count the notices given to the host. The server works on its
// own threads, so endings are awaited with Eventually, and a stream whose client has left needs
// fresh blocks before it notices.
extern char** environ;

namespace rvf_test {
namespace {

using std::chrono::milliseconds;

class RvfServerTest : public RvfServerFixture {};

TEST_F(RvfServerTest, BlocksInOrderWithExactBytesPacedAndMarkersCleared) {
    // Uneven lengths make a wrong block boundary show in the comparison: the offsets come to 0,
    // 37492, 37592, 42592, 80084 and 80085, and the whole body to 100085 bytes.
    const std::uint32_t lengths[] = {37492, 100, 5000, 37492, 1, 20000};
    std::string expected;
    std::vector<size_t> offsets;
    for (int i = 0; i < 6; ++i) {
        offsets.push_back(expected.size());
        expected += Pattern(i, 1, lengths[i]);
        WriteBlocks(i, 1, lengths[i]);
    }
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(0u, client.head().find("HTTP/1.1 206 "));
    EXPECT_EQ("video/x-avi", client.Header("Content-Type"));
    // A live stream has no length known in advance, so the head carries no Content-Length and the
    // end of the body is marked by closing the connection.
    EXPECT_EQ("close", client.Header("Connection"));
    EXPECT_EQ("(absent)", client.Header("Content-Length"));
    EXPECT_EQ("Streaming", client.Header("transferMode.dlna.org"));
    EXPECT_EQ("xxxxxxx", client.Header("contentFeatures.dlna.org"));
    EXPECT_EQ(1, host_.created.load());
    EXPECT_EQ(1, dms::DoesRvfSessionExist());

    ASSERT_TRUE(client.ReadBody(expected.size()));
    EXPECT_TRUE(client.body() == expected) << "stream differs from the ring's blocks";
    // Measures from the first byte of one block to the first byte of the next, hence the start at
    // 1. There is only a lower limit, so a slow machine that stretches a gap does not fail the
    // test.
    for (int i = 1; i < 6; ++i) {
        auto gap = client.ArrivalOf(offsets[i]) - client.ArrivalOf(offsets[i - 1]);
        EXPECT_GE(gap, milliseconds(60)) << "block " << i << " came too soon";
    }
    EXPECT_TRUE(MarkersCleared(0, 6));
    EXPECT_EQ(0, host_.closed.load());
}

TEST_F(RvfServerTest, SecondRequestRefusedUntilTheClosingNotice) {
    WriteBlocks(0, 3, 1000);
    auto first = std::make_unique<LiveClient>(port_, "GET");
    ASSERT_TRUE(first->ReadHead());
    ASSERT_EQ(206, first->Status());
    ASSERT_TRUE(first->ReadBody(3000));
    for (const char* method : {"GET", "HEAD"}) {
        LiveClient second(port_, method);
        ASSERT_TRUE(second.ReadHead()) << method;
        EXPECT_EQ(400, second.Status()) << method;
        EXPECT_TRUE(second.WaitForClose(milliseconds(5000))) << method;
    }
    // The client leaves; the next writes of the stream fail and end it.
    first->Close();
    auto ended = Clock::now();
    for (int i = 0; i < 6 && dms::StreamingServer::SessionCount() != 0; ++i) {
        WriteBlocks(3 + i, 1, 1000);
        Eventually([] { return dms::StreamingServer::SessionCount() == 0; }, milliseconds(300));
    }
    ASSERT_TRUE(Eventually([] { return dms::StreamingServer::SessionCount() == 0; }));
    if (host_.closed.load() == 0) {
        LiveClient early(port_, "GET");
        ASSERT_TRUE(early.ReadHead());
        EXPECT_EQ(400, early.Status());
    }
    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }));
    auto notice = Clock::time_point(milliseconds(host_.closed_at_ms.load()));
    EXPECT_GE(notice - ended, milliseconds(1900)) << "closing notice came too early";
    EXPECT_EQ(0, dms::DoesRvfSessionExist());

    ExpectNewViewerServed(2);
}

TEST_F(RvfServerTest, ABodyOnTheLiveRequestKeepsItsSlot) {
    // A body is no upload: the stream flows and the slot stays taken.
    WriteBlocks(0, 3, 1000);
    LiveClient client(port_, "GET", "/livestream.avi", "Content-Length: 1\r\n", "X");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(206, client.Status());
    ASSERT_TRUE(client.ReadBody(3000));
    EXPECT_TRUE(client.body() == Pattern(0, 3, 1000));
    EXPECT_EQ(1, dms::DoesRvfSessionExist());
    EXPECT_EQ(0, host_.closed.load());
    LiveClient second(port_, "GET");
    ASSERT_TRUE(second.ReadHead());
    EXPECT_EQ(400, second.Status());
}

TEST_F(RvfServerTest, UnderflowWaitsThenResumes) {
    WriteBlocks(0, 3, 4000);
    // Capturing starts before the client connects, so the underflow message cannot slip by. Blocks
    // 0 to 2 are sent, and the reader then waits at index 3, the number the message names.
    vrx_test::LogCapture log;
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    ASSERT_TRUE(client.ReadBody(12000));
    EXPECT_TRUE(client.StaysQuiet(milliseconds(300)));
    EXPECT_TRUE(Eventually([&] { return log.Contains("RVF buffer underflow at index: 3"); }));
    WriteBlocks(3, 2, 4000);
    // ReadBody counts from the start of the body, not from the last call: 12000 bytes are already
    // there and two blocks of 4000 bring it to 20000.
    ASSERT_TRUE(client.ReadBody(20000));
    EXPECT_TRUE(client.body() == Pattern(0, 5, 4000));
    EXPECT_TRUE(MarkersCleared(0, 5));
}

TEST_F(RvfServerTest, RecreatedRingResumesFromBlockZero) {
    WriteBlocks(0, 4, 3000);
    vrx_test::LogCapture log;
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    ASSERT_TRUE(client.ReadBody(12000));
    // The recorder starts a new ring: empty until the reader has seen it
    // (a fixed hold could pass unseen on a loaded machine), then refilled.
    // A clearing job still running would write its marker back into it.
    ASSERT_TRUE(MarkersCleared(0, 4));
    ASSERT_TRUE(writer_->Truncate());
    ASSERT_TRUE(Eventually([&] { return log.Contains("RVF buffer is being recreated."); }));
    ASSERT_TRUE(writer_->Create());
    // Numbers 100 to 103 give other bytes than the first fill, so a resent old block would be
    // noticed. The markers are still checked at 0 to 3, because a new ring is read from its start.
    WriteBlocks(100, 4, 3000);
    ASSERT_TRUE(client.ReadBody(24000));
    EXPECT_TRUE(client.body() == Pattern(0, 4, 3000) + Pattern(100, 4, 3000));
    EXPECT_TRUE(MarkersCleared(0, 4));
}

TEST_F(RvfServerTest, StopRecordingClearsTheRingAndWaitsForANewFill) {
    WriteBlocks(0, 6, 500);
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    ASSERT_TRUE(client.ReadBody(1000));
    dms::OnStopRecording();
    // Checked without waiting: every marker must be clear by the time OnStopRecording returns,
    // including those of blocks the client has not been sent yet.
    for (long long b = 0; b < dms::kRvfBlockCount; ++b) {
        ASSERT_EQ(0, writer_->Marker(b)) << b;
    }
    // At most the block already being read goes out before the wait.
    EXPECT_TRUE(client.StaysQuiet(milliseconds(300)) || client.body().size() <= 1500);
    // Either 1000 or 1500 bytes have come by now, depending on whether a third block was under
    // way. Comparing from this point keeps the test independent of which it was.
    size_t before = client.body().size();
    dms::OnStartRecording();
    writer_->Create();
    WriteBlocks(200, 3, 500);
    ASSERT_TRUE(client.ReadBody(before + 1500));
    EXPECT_TRUE(client.body().substr(before) == Pattern(200, 3, 500));
}

TEST_F(RvfServerTest, HeadAnswersTheSameHeadAndClosesAtOnce) {
    WriteBlocks(0, 3, 10);
    LiveClient client(port_, "HEAD");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(206, client.Status());
    EXPECT_EQ("video/x-avi", client.Header("Content-Type"));
    EXPECT_EQ("xxxxxxx", client.Header("contentFeatures.dlna.org"));
    EXPECT_TRUE(client.WaitForClose(milliseconds(5000)));
    EXPECT_TRUE(client.body().empty());
    EXPECT_EQ(1, host_.created.load());
    EXPECT_TRUE(Eventually([&] { return host_.closed.load() == 1; }));
    // The marker of a filled block is 1 and sending clears it, so a 1 here shows that HEAD took
    // the slot and raised both notices without reading from the ring.
    EXPECT_EQ(1, writer_->Marker(0)) << "HEAD consumed a block";
}

TEST_F(RvfServerTest, NoNoticesWithoutALiveListener) {
    ASSERT_EQ(0, dms::SetRvfSessionListener(nullptr));
    WriteBlocks(0, 3, 10);
    {
        LiveClient client(port_, "HEAD");
        ASSERT_TRUE(client.ReadHead());
        EXPECT_EQ(206, client.Status());
    }
    // With no listener there is no notice to wait for, so the freed slot serves as the sign that
    // the session is over.
    ASSERT_TRUE(Eventually([] { return dms::DoesRvfSessionExist() == 0; }));
    EXPECT_EQ(0, host_.created.load());
    EXPECT_EQ(0, host_.closed.load());
}

TEST_F(RvfServerTest, SimultaneousRequestsGetOneLiveSession) {
    WriteBlocks(0, 3, 10);
    constexpr int kClients = 16;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<LiveClient>> clients(kClients);
        std::vector<std::thread> threads;
        // Holds all the threads back until the last one has started, so that the 16 requests
        // compete for the slot. Each thread writes only its own element of clients, and the joins
        // come before the reads, so no lock is needed.
        std::atomic<int> ready{0};
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kClients) {
                    std::this_thread::yield();
                }
                clients[i] = std::make_unique<LiveClient>(port_, "GET");
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        int live = 0;
        for (auto& c : clients) {
            ASSERT_TRUE(c->ReadHead());
            live += c->Status() == 206 ? 1 : 0;
            EXPECT_TRUE(c->Status() == 206 || c->Status() == 400) << c->Status();
        }
        EXPECT_EQ(1, live);
        // The refused requests must not reach the host: each round adds one created notice, not
        // sixteen.
        EXPECT_EQ(round + 1, host_.created.load());
        clients.clear();
        // The live client left: its next block fails to go out and ends it.
        writer_->Create();
        WriteBlocks(0, 3, 10);
        // The next round needs a free slot, and the slot is held until this notice. Without the
        // wait all 16 of its clients could be refused.
        ASSERT_TRUE(Eventually([&] { return host_.closed.load() == round + 1; }));
    }
}

// The host may ask about the live session from inside its notices.
std::atomic<int> g_exists_when_created{-1};
// Starts at -1, which is neither of the possible answers, so a notice that never came fails the
// check.
std::atomic<int> g_exists_when_closed{-1};
void AskWhenCreated() {
    g_exists_when_created = dms::DoesRvfSessionExist();
    LiveCreated();
}
// The answer is stored before LiveClosed runs. The test waits for host_.closed and then reads the
// answer, so the other order could let it read -1.
void AskWhenClosed() {
    g_exists_when_closed = dms::DoesRvfSessionExist();
    LiveClosed();
}
dms::DmsRvfSessionCallbacks g_asking_table = {&AskWhenCreated, &AskWhenClosed};

TEST_F(RvfServerTest, HostMayAskFromItsNotices) {
    ASSERT_EQ(0, dms::SetRvfSessionListener(&g_asking_table));
    WriteBlocks(0, 3, 10);
    {
        LiveClient client(port_, "HEAD");
        ASSERT_TRUE(client.ReadHead());
        EXPECT_EQ(206, client.Status());
    }
    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }));
    // The slot is taken before the created notice and freed before the closed one. A lock held
    // during a notice and needed by DoesRvfSessionExist would hang this test.
    EXPECT_EQ(1, g_exists_when_created.load());
    EXPECT_EQ(0, g_exists_when_closed.load());
}

// A closing notice still pending from before a restart belongs to the old
// run: it must not free the live slot of a session of the new one.
TEST_F(RvfServerTest, RestartRightAfterALiveSessionKeepsTheNewSessionsSlot) {
    WriteBlocks(0, 3, 10);
    {
        LiveClient head(port_, "HEAD");
        ASSERT_TRUE(head.ReadHead());
        ASSERT_EQ(206, head.Status());
        ASSERT_TRUE(head.WaitForClose(milliseconds(5000)));
    }
    // The restart has to fall within the two seconds after the HEAD session's end. Later, the old
    // run would give its notice itself and host_.closed would not stay at 0.
    ASSERT_EQ(0, dms::StopStreamingServer());
    ASSERT_EQ(0, dms::StartStreamingServer());
    // The restarted server may listen on another port, so it is asked for again, and both
    // listeners are registered anew before the next request.
    ASSERT_EQ(0, dms::GetStreamingPort("127.0.0.1", &port_));
    dms::SetRequestReceivedListener(&g_request_table);
    ASSERT_EQ(0, dms::SetRvfSessionListener(&g_live_table));
    LiveClient live(port_, "GET");
    ASSERT_TRUE(live.ReadHead());
    ASSERT_EQ(206, live.Status());
    ASSERT_TRUE(live.ReadBody(30));
    // Past the old notice's two seconds.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(1, dms::DoesRvfSessionExist());
    LiveClient second(port_, "GET");
    ASSERT_TRUE(second.ReadHead());
    EXPECT_EQ(400, second.Status());
    // One notice for the HEAD session and one for the live GET. The closed count of 0 below shows
    // that the old run's pending notice was dropped, not merely delayed.
    EXPECT_EQ(2, host_.created.load());
    EXPECT_EQ(0, host_.closed.load());
    live.Close();
    writer_->Create();
    WriteBlocks(0, 3, 10);
}

// The interface going away takes the live session's server with it: the
// session has ended, and a new one must be possible once it is back.
TEST_F(RvfServerTest, InterfaceGoingDownEndsTheLiveSession) {
    WriteBlocks(0, 3, 10);
    LiveClient live(port_, "GET");
    ASSERT_TRUE(live.ReadHead());
    ASSERT_EQ(206, live.Status());
    ASSERT_TRUE(live.ReadBody(30));
    ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICRemoved("lo"));
    // No block is written here: the connection must close because the interface went away, not
    // because a send failed.
    EXPECT_TRUE(live.WaitForClose(milliseconds(5000)));
    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }));
    EXPECT_EQ(0, dms::DoesRvfSessionExist());

    ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("lo", "127.0.0.1", "255.0.0.0"));
    ASSERT_TRUE(Eventually([&] {
        // Reset on each try, so that the port of the old server cannot pass for an answer of the
        // new one.
        port_ = 0;
        return dms::GetStreamingPort("127.0.0.1", &port_) == 0 && port_ > 0;
    }));
    writer_->Create();
    WriteBlocks(0, 3, 10);
    LiveClient again(port_, "GET");
    ASSERT_TRUE(again.ReadHead());
    EXPECT_EQ(206, again.Status());
    ASSERT_TRUE(again.ReadBody(30));
    EXPECT_TRUE(again.body() == Pattern(0, 3, 10));
}

// The recorder program itself feeds the ring: one run of six blocks, then a
// second run that re-creates the ring and starts again from block 0.
TEST_F(RvfServerTest, RecorderProgramFeedsTheStreamAcrossARecreatedRing) {
    const std::string recorder = std::string(VRX_BINARY_DIR) + "/apps/rvfrecorder/vrx_rvfrecorder";
    struct stat st;
    if (::stat(recorder.c_str(), &st) != 0) {
        GTEST_SKIP() << "recorder program not built (VRX_BUILD_APPS=OFF)";
    }
    // Starts the recorder with its output discarded and returns its process id, or -1 if the start
    // failed. The pointers in argv refer to the strings in args, so args must not change once they
    // are taken, and posix_spawn needs the closing null pointer.
    auto run = [&](const char* blocks) {
        std::vector<std::string> args = vrx_test::ProgramCommand(recorder);
        args.insert(args.end(), {"--ring", path_, "--blocks", blocks, "--block-data", "20000",
                                 "--hold-ms", "1000"});
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    };
    // Polls for up to 20 seconds (2000 times 10 ms) and returns the exit code. A program ended by
    // a signal gives -1, and one that hangs is killed and reaped, so none is left behind.
    auto finish = [](pid_t pid) {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    };
    pid_t first = run("6");
    ASSERT_GT(first, 0);
    ASSERT_EQ(0, finish(first));
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    // All six blocks, 120000 bytes, must be read before the second run starts, since that run
    // re-creates the ring and unread blocks would be lost.
    ASSERT_TRUE(client.ReadBody(6 * 20000));
    pid_t second = run("4");
    ASSERT_GT(second, 0);
    ASSERT_TRUE(client.ReadBody(10 * 20000));
    EXPECT_EQ(0, finish(second));
    EXPECT_TRUE(client.body() == Pattern(0, 6, 20000) + Pattern(0, 4, 20000));
    EXPECT_TRUE(MarkersCleared(0, 4));
}

}  // namespace
}  // namespace rvf_test
