// test-labels: threaded
// The live stream on a streaming layer of one worker thread, which it
// shares with every other connection: its waits must leave that worker to
// them, and a viewer that leaves must be noticed from its close.
#include "dms_streaming/RvfLiveStream.h"
#include "dms_streaming/ServiceLimits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/dms_streaming/RvfServerFixture.h"
#include "tests/support/LogCapture.h"

namespace rvf_test {
namespace {

using std::chrono::milliseconds;

// Another item the host serves, from a file of the test's own.
constexpr const char* kOtherPath = "/other.mp4";  // as the host is asked
constexpr size_t kOtherSize = 200000;
std::string g_other_file;

dms::dmsitem* ServeOther(char const* path) {
    if (std::strcmp(path, kOtherPath) != 0) {
        return nullptr;
    }
    auto* item = static_cast<dms::dmsitem*>(std::calloc(1, sizeof(dms::dmsitem)));
    item->file_path = strdup(g_other_file.c_str());
    item->mime_type = strdup("video/mp4");
    item->subtitle_path = strdup("");
    item->protocol_info = strdup("http-get:*:video/mp4:*");
    return item;
}
dms::DmsHttpRequestCallbacks g_other_table = {&ServeOther, &Ignore2, &Ignore2, &Ignore4};

class RvfSharedWorkerTest : public RvfServerFixture {
  protected:
    int WorkerThreads() const override { return 1; }

    void SetUp() override {
        RvfServerFixture::SetUp();
        g_other_file = path_ + ".other";
        other_ = Pattern(7, 1, kOtherSize);
        std::ofstream(g_other_file, std::ios::binary) << other_;
        dms::SetRequestReceivedListener(&g_other_table);
    }
    void TearDown() override {
        RvfServerFixture::TearDown();
        std::remove(g_other_file.c_str());
    }

    std::string other_;
};

struct WaitCase {
    const char* name;
    int blocks_before;         // blocks in the ring when the viewer comes
    const char* waiting_line;  // logged while the viewer waits
};

class RvfWaitingViewerTest : public RvfSharedWorkerTest,
                             public ::testing::WithParamInterface<WaitCase> {};

// While the viewer waits (for the first fill, or for block 3), a second
// client on the same worker gets its whole answer; the viewer's wait has not
// ended meanwhile, and the blocks written afterwards reach it unchanged.
TEST_P(RvfWaitingViewerTest, AnotherClientOnTheWorkerIsAnsweredMeanwhile) {
    const WaitCase& c = GetParam();
    constexpr std::uint32_t kLength = 1000;
    WriteBlocks(0, c.blocks_before, kLength);
    vrx_test::LogCapture log;
    LiveClient viewer(port_, "GET");
    ASSERT_TRUE(viewer.ReadHead());
    ASSERT_EQ(206, viewer.Status());
    ASSERT_TRUE(viewer.ReadBody(c.blocks_before * kLength));
    ASSERT_TRUE(Eventually([&] { return log.Contains(c.waiting_line); }));

    LiveClient other(port_, "GET", kOtherPath);
    ASSERT_TRUE(other.ReadHead());
    EXPECT_EQ(200, other.Status());
    ASSERT_TRUE(other.ReadBody(other_.size()));
    EXPECT_TRUE(other.body() == other_) << "the other file's bytes differ";

    // The viewer has been waiting all along.
    EXPECT_FALSE(log.Contains("Buffer failed to be loaded."));
    EXPECT_FALSE(log.Contains("no valid data found"));
    EXPECT_FALSE(log.Contains("Rvf Timer Expired"));
    EXPECT_EQ(c.blocks_before * kLength, viewer.body().size());
    EXPECT_EQ(0, host_.closed.load());

    WriteBlocks(c.blocks_before, 3, kLength);
    ASSERT_TRUE(viewer.ReadBody((c.blocks_before + 3) * kLength));
    EXPECT_TRUE(viewer.body() == Pattern(0, c.blocks_before + 3, kLength))
        << "stream differs from the ring's blocks";
    EXPECT_TRUE(MarkersCleared(0, c.blocks_before + 3));
}

// The accessor the live stream gets its connection's executor from (the
// tests above show it found while the connection lasts: without it no
// wait could be set).
TEST_F(RvfSharedWorkerTest, SessionExecutorRefusesWhatIsNoConnection) {
    namespace streaming = vrx_upnp::streaming;
    boost::asio::any_io_executor executor;
    EXPECT_EQ(streaming::INVALID_PARAMS, streaming::GetSessionExecutor(1000, 1, nullptr));
    EXPECT_EQ(streaming::INVALID_PARAMS, streaming::GetSessionExecutor(-1, 1, &executor));
    EXPECT_EQ(streaming::SERVER_NOT_FOUND, streaming::GetSessionExecutor(1, 1, &executor));
    EXPECT_FALSE(static_cast<bool>(executor));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RvfWaitingViewerTest,
    ::testing::Values(WaitCase{"FirstFill", 0, "Waiting for buffer to be loaded.."},
                      WaitCase{"Underflow", 3, "RVF buffer underflow at index: 3"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A viewer that closes while the stream waits for block 3: the streaming
// layer reports the close, the session ends then, and the host hears of it
// two seconds later, long before the 10-second idle limit would have ended
// it. A new viewer is taken once the host has heard.
TEST_F(RvfSharedWorkerTest, ViewerClosingDuringAnUnderflowEndsItsSessionAtOnce) {
    WriteBlocks(0, 3, 1000);
    vrx_test::LogCapture log;
    auto viewer = std::make_unique<LiveClient>(port_, "GET");
    ASSERT_TRUE(viewer->ReadHead());
    ASSERT_EQ(206, viewer->Status());
    ASSERT_TRUE(viewer->ReadBody(3000));
    ASSERT_TRUE(Eventually([&] { return log.Contains("RVF buffer underflow at index: 3"); }));
    viewer->Close();
    const auto closed = Clock::now();

    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }));
    const auto notice = Clock::time_point(milliseconds(host_.closed_at_ms.load()));
    EXPECT_GE(notice - closed, milliseconds(1900)) << "the closing notice came too early";
    // The idle limit ends a session 10 s after its last piece began, and the
    // notice follows 2 s later: a notice this soon came from the close.
    EXPECT_LT(notice - closed, dms::kLiveIdleTimeout - milliseconds(3000));
    EXPECT_TRUE(log.Contains("SOCKET_CLOSED For server_id"));
    EXPECT_FALSE(log.Contains("Rvf Timer Expired"));
    EXPECT_EQ(0u, dms::StreamingServer::SessionCount());
    EXPECT_EQ(0, dms::DoesRvfSessionExist());

    ExpectNewViewerServed(2);
}

}  // namespace
}  // namespace rvf_test
