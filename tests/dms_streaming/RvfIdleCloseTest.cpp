// test-labels: threaded slow
// The live session's 10-second idle timer, through the real server.
#include "dms_streaming/RvfLiveStream.h"

#include <gtest/gtest.h>

#include "tests/dms_streaming/RvfServerFixture.h"
#include "tests/support/LogCapture.h"

namespace rvf_test {
namespace {

using std::chrono::milliseconds;

class RvfIdleCloseTest : public RvfServerFixture {};

// The recorder falls silent: ten seconds after the last piece the session
// is stopped, the client sees the connection end, and the host hears of the
// closing two seconds after that.
TEST_F(RvfIdleCloseTest, SilentRecorderEndsTheSessionAndTheHostHearsTwoSecondsLater) {
    WriteBlocks(0, 3, 2000);
    vrx_test::LogCapture log;
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(1, host_.created.load());
    ASSERT_TRUE(client.ReadBody(6000));
    auto last_piece = client.ArrivalOf(4000);
    ASSERT_TRUE(client.WaitForClose(milliseconds(25000)));
    auto ended = Clock::now();
    EXPECT_EQ(6000u, client.body().size());
    EXPECT_GE(ended - last_piece, milliseconds(9000));
    EXPECT_LE(ended - last_piece, milliseconds(16000));
    EXPECT_TRUE(log.Contains("Rvf Timer Expired. Closing session..."));
    EXPECT_EQ(0, host_.closed.load());
    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }, milliseconds(10000)));
    auto notice = Clock::time_point(milliseconds(host_.closed_at_ms.load()));
    EXPECT_GE(notice - ended, milliseconds(1500));
    EXPECT_LE(notice - ended, milliseconds(6000));
    EXPECT_EQ(0, dms::DoesRvfSessionExist());
    EXPECT_EQ(0u, dms::StreamingServer::SessionCount());
    EXPECT_TRUE(MarkersCleared(0, 3));
}

// A client that never gets a first block: the initial fill is waited for
// 10 seconds, then the answer ends.
TEST_F(RvfIdleCloseTest, RingNeverFilledEndsTheAnswerAfterTheFillBudget) {
    WriteBlocks(0, 2, 10);
    vrx_test::LogCapture log;
    LiveClient client(port_, "GET");
    ASSERT_TRUE(client.ReadHead());
    EXPECT_EQ(206, client.Status());
    auto start = Clock::now();
    ASSERT_TRUE(client.WaitForClose(milliseconds(25000)));
    EXPECT_GE(Clock::now() - start, milliseconds(9000));
    EXPECT_TRUE(client.body().empty());
    EXPECT_TRUE(log.Contains("Buffer failed to be loaded."));
    ASSERT_TRUE(Eventually([&] { return host_.closed.load() == 1; }, milliseconds(10000)));
}

}  // namespace
}  // namespace rvf_test
