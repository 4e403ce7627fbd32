// test-labels: threaded
#include "dms_streaming/RvfLiveStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "dms_streaming/RvfSettings.h"
#include "tests/support/LogCapture.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using vrx_rvfrecorder::RvfRingWriter;

// Gives each test its own ring file, with writer_ playing the recorder, and a session control
// whose two hooks read and write the atomics below. The hooks capture `this`, so a stream must not
// outlive the fixture; the tests keep theirs as a local.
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
        control_.session_exists = [this] { return exists_.load(); };
        control_.expire_session = [this] { expired_++; };
    }
    void TearDown() override {
        writer_.reset();
        std::remove(path_.c_str());
    }

    // Returns at once after noting the request, so the stream's waits cost the tests no real time
    // and can be checked afterwards.
    std::function<void(int)> RecordingSleep() {
        return [this](int ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        };
    }

    // Block i carries the pattern of sequence `first + i`, so the bytes that come back tell which
    // block was read. An ASSERT here ends only this helper, not the test that called it.
    void WriteBlocks(std::uint64_t first, int count, std::uint32_t length) {
        for (int i = 0; i < count; ++i) {
            auto data = RvfRingWriter::PatternPayload(first + i, length);
            ASSERT_EQ(RvfRingWriter::kWritten, writer_->WriteBlock(data.data(), length, 5000));
        }
    }

    std::string path_;
    std::unique_ptr<RvfRingWriter> writer_;
    std::vector<char> buffer_;
    RvfSessionControl control_;
    std::atomic<bool> exists_{true};
    std::atomic<int> expired_{0};
    std::mutex mutex_;
    std::vector<int> sleeps_;  // guarded by mutex_
};

TEST_F(RvfLiveStreamTest, FirstPieceAfterTheFillThenPacedBlocksInOrder) {
    WriteBlocks(0, 4, 2000);
    RvfLiveStream stream(control_, RecordingSleep());
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        long long count = 0;
        ASSERT_TRUE(stream.ProducePiece(buffer_.data(), 0x400000, count));
        ASSERT_EQ(2000, count);
        auto expected = RvfRingWriter::PatternPayload(i, 2000);
        EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), 2000));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The first piece waits for the fill, not for the pace.
    EXPECT_LE(sleeps_.size(), 3u);
    EXPECT_FALSE(sleeps_.empty());
    // Four pieces leave three gaps to pace, and a gap that real time has already used up needs no
    // sleep. What is asked for is the rest of an interval, hence above 0 and at most 67 ms.
    for (int ms : sleeps_) {
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, 67);
    }
    EXPECT_EQ(0, expired_.load());
}

TEST_F(RvfLiveStreamTest, FailedInitialFillClosesTheRingAndEndsTheStream) {
    WriteBlocks(0, 2, 10);  // block 2 never comes
    vrx_test::LogCapture log;
    RvfLiveStream stream(control_, RecordingSleep());
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = -1;
    EXPECT_FALSE(stream.ProducePiece(buffer_.data(), 0x400000, count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(log.Contains("Buffer failed to be loaded."));
    EXPECT_FALSE(stream.reader().IsOpen());
}

TEST_F(RvfLiveStreamTest, StoppedSessionStopsWaitingForTheFill) {
    ASSERT_TRUE(writer_->Truncate());
    // Nobody refills the emptied ring, so the way out is the session check: the first wait makes
    // session_exists return false.
    RvfLiveStream stream(control_, [this](int) { exists_ = false; });
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = 0;
    EXPECT_FALSE(stream.ProducePiece(buffer_.data(), 0x400000, count));
}

TEST_F(RvfLiveStreamTest, StopRecordingMakesTheNextPieceWaitForANewFill) {
    WriteBlocks(0, 3, 100);
    RvfLiveStream stream(control_, RecordingSleep());
    ASSERT_TRUE(stream.OpenRvfFile(path_));
    long long count = 0;
    ASSERT_TRUE(stream.ProducePiece(buffer_.data(), 0x400000, count));
    stream.OnStopRecording();
    // Block 1 was filled but not read, so its 0 comes from the stop itself, and it is there as
    // soon as the call returns.
    EXPECT_EQ(0, writer_->Marker(1));
    // The recorder starts again from block 0 of the same ring.
    writer_ = std::make_unique<RvfRingWriter>(path_);
    ASSERT_TRUE(writer_->Create());
    // Sequences 50 to 52 differ from the old 0 to 2, so a stale block would fail the comparison.
    WriteBlocks(50, 3, 100);
    ASSERT_TRUE(stream.ProducePiece(buffer_.data(), 0x400000, count));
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
