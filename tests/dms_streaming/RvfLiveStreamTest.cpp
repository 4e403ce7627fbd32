// test-labels: threaded
#include "dms_streaming/RvfLiveStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "dms_streaming/RvfSettings.h"
#include "tests/support/LogCapture.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using Clock = std::chrono::steady_clock;
using Piece = RvfLiveStream::Piece;
using vrx_rvfrecorder::RvfRingWriter;

// The stream with its waits on an I/O context that the test runs itself:
// the connection's executor, and a resumption that the test answers by
// asking for the piece again.
class RvfLiveStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "rvf_live_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        writer_ = std::make_unique<RvfRingWriter>(path_);
        ASSERT_TRUE(writer_->Create());
        buffer_.resize(0x400000 + 1);
        control_.server_id = 1000;
        control_.session_id = 1001;
        control_.expire_session = [this] { expired_++; };
        control_.executor = [this] { return boost::asio::any_io_executor(io_.get_executor()); };
        control_.resume_session = [this] { resumed_++; };
    }
    void TearDown() override {
        writer_.reset();
        std::remove(path_.c_str());
    }

    // The next piece; every wait is run out on this thread (and counted).
    Piece Produce(RvfLiveStream& stream, long long& count) {
        for (;;) {
            Piece piece = stream.ProducePiece(buffer_.data(), 0x400000, count);
            if (piece != Piece::kPending) {
                return piece;
            }
            ++waits_;
            const int before = resumed_;
            io_.restart();
            while (resumed_ == before) {
                if (io_.run_one() == 0) {
                    ADD_FAILURE() << "a pending piece armed no timer";
                    return Piece::kFailed;
                }
            }
        }
    }

    // Block i carries the pattern of sequence `first + i`, so the bytes that come back tell which
    // block was read. An ASSERT here ends only this helper, not the test that called it.
    void WriteBlocks(std::uint64_t first, int count, std::uint32_t length) {
        for (int i = 0; i < count; ++i) {
            auto data = RvfRingWriter::PatternPayload(first + i, length);
            ASSERT_EQ(RvfRingWriter::kWritten, writer_->WriteBlock(data.data(), length, 5000));
        }
    }

    boost::asio::io_context io_;
    std::string path_;
    std::unique_ptr<RvfRingWriter> writer_;
    std::vector<char> buffer_;
    RvfSessionControl control_;
    std::atomic<int> expired_{0};
    int resumed_ = 0;
    int waits_ = 0;
};

TEST_F(RvfLiveStreamTest, FirstPieceAfterTheFillThenPacedBlocksInOrder) {
    WriteBlocks(0, 4, 2000);
    RvfLiveStream stream(control_);
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    std::vector<Clock::time_point> ready;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        long long count = 0;
        ASSERT_EQ(Piece::kReady, Produce(stream, count));
        ready.push_back(Clock::now());
        ASSERT_EQ(2000, count);
        auto expected = RvfRingWriter::PatternPayload(i, 2000);
        EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), 2000));
        if (i == 0) {
            // The ring was filled: the first piece waits for nothing.
            EXPECT_EQ(0, waits_);
        }
    }
    // Each later piece waited for its pace, on a timer.
    EXPECT_LE(waits_, 3);
    EXPECT_GE(waits_, 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_GE(ready[i] - ready[i - 1], std::chrono::milliseconds(50)) << i;
    }
    EXPECT_EQ(0, expired_.load());
}

TEST_F(RvfLiveStreamTest, WaitsForTheFillOnATimerAndGoesOnWhenTheRingIsFilled) {
    WriteBlocks(0, 2, 10);  // block 2 comes later
    vrx_test::LogCapture log;
    RvfLiveStream stream(control_);
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = -1;
    ASSERT_EQ(Piece::kPending, stream.ProducePiece(buffer_.data(), 0x400000, count));
    EXPECT_EQ(0, count);
    // A call that no timer made (nothing was written) changes nothing.
    ASSERT_EQ(Piece::kPending, stream.ProducePiece(buffer_.data(), 0x400000, count));
    EXPECT_TRUE(log.Contains("RVF piece asked for during a wait"));
    io_.run_one();
    EXPECT_EQ(1, resumed_);
    WriteBlocks(2, 1, 10);
    ASSERT_EQ(Piece::kReady, Produce(stream, count));
    EXPECT_EQ(10, count);
    auto expected = RvfRingWriter::PatternPayload(0, 10);
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), 10));
    int waiting_lines = 0;
    for (const auto& line : log.Lines()) {
        waiting_lines += line.text.find("Waiting for buffer to be loaded..") != std::string::npos;
    }
    EXPECT_EQ(1, waiting_lines);
}

TEST_F(RvfLiveStreamTest, WaitWithoutAConnectionClosesTheRingAndEndsTheStream) {
    WriteBlocks(0, 2, 10);
    control_.executor = [] { return boost::asio::any_io_executor(); };
    vrx_test::LogCapture log;
    RvfLiveStream stream(control_);
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = -1;
    EXPECT_EQ(Piece::kFailed, stream.ProducePiece(buffer_.data(), 0x400000, count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(log.Contains("RVF wait failed: the connection has gone"));
    EXPECT_FALSE(stream.reader().IsOpen());
}

TEST_F(RvfLiveStreamTest, StreamGoneDuringAWaitResumesNothing) {
    ASSERT_TRUE(writer_->Truncate());
    {
        RvfLiveStream stream(control_);
        ASSERT_TRUE(stream.OpenRvfFile(path_));
        long long count = 0;
        ASSERT_EQ(Piece::kPending, stream.ProducePiece(buffer_.data(), 0x400000, count));
    }
    // The cancelled timer's handler runs at once and is the last work.
    io_.restart();
    io_.run();
    EXPECT_EQ(0, resumed_);
}

TEST_F(RvfLiveStreamTest, StopRecordingMakesTheNextPieceWaitForANewFill) {
    WriteBlocks(0, 3, 100);
    RvfLiveStream stream(control_);
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = 0;
    ASSERT_EQ(Piece::kReady, Produce(stream, count));
    stream.OnStopRecording();
    EXPECT_EQ(0, writer_->Marker(1));
    // The recorder starts again from block 0 of the same ring.
    writer_ = std::make_unique<RvfRingWriter>(path_);
    ASSERT_TRUE(writer_->Create());
    WriteBlocks(50, 3, 100);
    ASSERT_EQ(Piece::kReady, Produce(stream, count));
    auto expected = RvfRingWriter::PatternPayload(50, 100);
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), 100));
}

// The path is one setting for the whole process: the first check needs it untouched by earlier
// tests, and the last line puts the default back. A refused value returns 1 and leaves the earlier
// path in place.
TEST(RvfSettingsTest, RingPathDefaultsToThePhonePathAndRefusesEmpty) {
    EXPECT_EQ("/mnt/sdcard/Android/data/temp_rvf", GetRvfFilePath());
    EXPECT_EQ(1, SetRvfFilePath(nullptr));
    EXPECT_EQ(1, SetRvfFilePath(""));
    EXPECT_EQ(0, SetRvfFilePath("/tmp/ring"));
    EXPECT_EQ("/tmp/ring", GetRvfFilePath());
    EXPECT_EQ(1, SetRvfFilePath(""));
    EXPECT_EQ("/tmp/ring", GetRvfFilePath());
    EXPECT_EQ(0, SetRvfFilePath("/mnt/sdcard/Android/data/temp_rvf"));
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
