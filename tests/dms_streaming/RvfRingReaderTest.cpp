// test-labels: threaded
#include "dms_streaming/RvfRingReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "tests/support/LogCapture.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using vrx_rvfrecorder::RvfRingWriter;

// The pid keeps apart test processes that share the temporary directory, the counter keeps apart
// calls within one process.
std::string TempRingPath() {
    static std::atomic<int> counter{0};
    return ::testing::TempDir() + "rvf_ring_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++);
}

// Plays the part of the reader's caller: every wait a step asks for is
// recorded instead of waited, and `act` plays the recorder at a chosen
// wait; then the step is called again. The open's sleeps count the same.
struct ScriptedWaits {
    // Counted before `act` runs, so act(1) belongs to the first wait. What `act` writes is in the
    // ring before the reader looks again, because it runs inside the reader's own wait.
    int sleeps = 0;
    long long slept_ms = 0;
    std::function<void(int sleep_number)> act;

    void Wait(long long ms) {
        ++sleeps;
        slept_ms += ms;
        if (act) {
            act(sleeps);
        }
    }
    RvfRingReaderHooks Hooks() {
        RvfRingReaderHooks h;
        h.sleep = [this](int ms) { Wait(ms); };
        return h;
    }
    // Runs `step` until it is done (true) or has failed (false).
    template <typename Step>
    bool Drive(Step step) {
        RvfStep r = step();
        while (r.outcome == RvfStep::kWait) {
            EXPECT_GT(r.wait.count(), 0);
            Wait(r.wait.count());
            r = step();
        }
        return r.outcome == RvfStep::kDone;
    }
    bool Fill(RvfRingReader& reader) {
        return Drive([&] { return reader.WaitForInitialBufferLoading(); });
    }
    bool Seek(RvfRingReader& reader, char* buffer, long long read_size, long long& length,
              long long& count) {
        return Drive(
            [&] { return reader.SeekResponseHandlingRvf(buffer, read_size, length, count); });
    }
};

int CountLines(const vrx_test::LogCapture& log, const std::string& needle) {
    int n = 0;
    for (const auto& line : log.Lines()) {
        n += line.text.find(needle) != std::string::npos;
    }
    return n;
}

// Marker jobs run detached; wait for them with a bound.
bool WaitForMarker(const RvfRingWriter& w, long long index, long long value) {
    for (int i = 0; i < 500; ++i) {
        if (w.Marker(index) == value) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RvfRingReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = TempRingPath();
        writer_ = std::make_unique<RvfRingWriter>(path_);
        ASSERT_TRUE(writer_->Create());
        buffer_.resize(0x400000 + 1);
    }
    void TearDown() override {
        writer_.reset();
        std::remove(path_.c_str());
    }

    // Sequence numbers are independent of block positions: block 0 may carry sequence 100 after a
    // recreation, so stale bytes in the same block fail the comparison.
    void WriteBlocks(std::uint64_t first_sequence, int count, std::uint32_t length) {
        for (int i = 0; i < count; ++i) {
            auto data = RvfRingWriter::PatternPayload(first_sequence + i, length);
            ASSERT_EQ(RvfRingWriter::kWritten, writer_->WriteBlock(data.data(), length, 5000));
        }
    }

    // Reads one whole block (its waits go to `waits`) and checks it
    // against the pattern.
    void ExpectBlock(RvfRingReader& reader, std::uint64_t sequence, std::uint32_t length,
                     ScriptedWaits* waits = nullptr) {
        ScriptedWaits none;
        long long remaining = -1, count = -1;
        ASSERT_TRUE(
            (waits ? waits : &none)->Seek(reader, buffer_.data(), 0x400000, remaining, count));
        EXPECT_EQ(length, remaining);
        ASSERT_EQ(length, count);
        auto expected = RvfRingWriter::PatternPayload(sequence, length);
        EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), expected.size()))
            << "block of sequence " << sequence;
    }

    std::string path_;
    std::unique_ptr<RvfRingWriter> writer_;
    std::vector<char> buffer_;
};

TEST_F(RvfRingReaderTest, FirstBlocksInOrderWithExactBytesAndMarkersCleared) {
    const std::uint32_t lengths[] = {37492, 1, 1000};
    for (int i = 0; i < 3; ++i) {
        auto data = RvfRingWriter::PatternPayload(i, lengths[i]);
        ASSERT_EQ(RvfRingWriter::kWritten, writer_->WriteBlock(data.data(), lengths[i], 0));
    }
    ScriptedWaits waits;
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    ASSERT_TRUE(waits.Fill(reader));
    EXPECT_EQ(0, waits.sleeps);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectBlock(reader, i, lengths[i], &waits);
        EXPECT_EQ(i * kRvfBlockSize, reader.last_block_offset());
        EXPECT_EQ((i + 1) * kRvfBlockSize, reader.read_offset());
        EXPECT_TRUE(WaitForMarker(*writer_, i, 0));
    }
    EXPECT_EQ(0, waits.sleeps);
}

TEST_F(RvfRingReaderTest, ReadSizeSmallerThanBlockSendsItInPieces) {
    WriteBlocks(0, 3, 10000);
    ScriptedWaits none;
    RvfRingReader reader;
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    long long remaining = 0, count = 0;
    ASSERT_TRUE(none.Seek(reader, buffer_.data(), 4096, remaining, count));
    EXPECT_EQ(10000, remaining);
    EXPECT_EQ(4096, count);
    EXPECT_EQ(1, writer_->Marker(0)) << "cleared before the block was read whole";
    ASSERT_TRUE(none.Seek(reader, buffer_.data() + 4096, 4096, remaining, count));
    ASSERT_TRUE(none.Seek(reader, buffer_.data() + 8192, 4096, remaining, count));
    EXPECT_EQ(10000 - 8192, remaining);
    EXPECT_EQ(10000 - 8192, count);
    auto expected = RvfRingWriter::PatternPayload(0, 10000);
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer_.data(), expected.size()));
    EXPECT_TRUE(WaitForMarker(*writer_, 0, 0));
}

TEST_F(RvfRingReaderTest, InitialFillWaitsForSizeAndMarkerWithinOneBudget) {
    struct Case {
        const char* name;
        int fill_at_sleep;  // 0: never
        bool loaded;
        int sleeps;
    };
    const Case cases[] = {
        {"filled while waiting", 7, true, 7},
        {"never filled", 0, false,
         RvfRingReader::kInitialFillBudget / RvfRingReader::kInitialFillStep + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vrx_test::LogCapture log;
        ASSERT_TRUE(writer_->Truncate());
        ScriptedWaits waits;
        waits.act = [&](int n) {
            if (n == 3) {
                // The file grows first, the marker of block 2 comes later.
                writer_->Create();
            }
            if (n == c.fill_at_sleep) {
                WriteBlocks(0, 3, 100);
            }
        };
        RvfRingReader reader(waits.Hooks());
        ASSERT_TRUE(reader.OpenRvfFile(path_));
        EXPECT_EQ(c.loaded, waits.Fill(reader));
        EXPECT_EQ(c.sleeps, waits.sleeps);
        EXPECT_LE(waits.slept_ms,
                  (RvfRingReader::kInitialFillBudget + RvfRingReader::kInitialFillStep).count());
        EXPECT_EQ(c.loaded ? 1 : 0, CountLines(log, "Buffer has been loaded."));
        EXPECT_EQ(c.loaded ? 0 : 1, CountLines(log, "Buffer failed to be loaded."));
    }
}

TEST_F(RvfRingReaderTest, FileThatNeverGrowsSpendsTheSameBudget) {
    ASSERT_TRUE(writer_->Truncate());
    ScriptedWaits waits;
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    EXPECT_FALSE(waits.Fill(reader));
    EXPECT_EQ(RvfRingReader::kInitialFillBudget / RvfRingReader::kInitialFillStep + 1,
              waits.sleeps);
}

TEST_F(RvfRingReaderTest, UnderflowLogsTheIndexEveryLookupThenResumes) {
    WriteBlocks(0, 3, 500);
    vrx_test::LogCapture log;
    ScriptedWaits waits;
    waits.act = [&](int n) {
        if (n == 5) {
            WriteBlocks(3, 1, 500);
        }
    };
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    for (int i = 0; i < 4; ++i) {
        ExpectBlock(reader, i, 500, &waits);
    }
    EXPECT_EQ(5, waits.sleeps);
    EXPECT_EQ(5 * RvfRingReader::kLookupStep.count(), waits.slept_ms);
    EXPECT_EQ(5, CountLines(log, "RVF buffer underflow at index: 3"));
}

TEST_F(RvfRingReaderTest, LookupGivesUpAfter2000Attempts) {
    WriteBlocks(0, 3, 10);
    vrx_test::LogCapture log;
    ScriptedWaits waits;
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    for (int i = 0; i < 3; ++i) {
        ExpectBlock(reader, i, 10, &waits);
    }
    long long remaining, count;
    EXPECT_FALSE(waits.Seek(reader, buffer_.data(), 4096, remaining, count));
    EXPECT_EQ(RvfRingReader::kLookupAttempts, waits.sleeps);
    EXPECT_EQ(RvfRingReader::kLookupAttempts * RvfRingReader::kLookupStep.count(), waits.slept_ms);
    EXPECT_TRUE(log.Contains("RvfRangeHandling(): no valid data found after 10 secondds."));
    EXPECT_TRUE(log.Contains("RvfRangeHandling failed!"));
    EXPECT_FALSE(reader.IsOpen());
}

// A step that waits keeps its place: called again it goes on from there,
// whatever the caller did meanwhile, and a block that came is read at once.
TEST_F(RvfRingReaderTest, AWaitingLookupGoesOnFromWhereItStood) {
    WriteBlocks(0, 3, 10);
    vrx_test::LogCapture log;
    RvfRingReader reader;
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    for (int i = 0; i < 3; ++i) {
        ExpectBlock(reader, i, 10);
    }
    long long length = -1, count = -1;
    RvfStep step = reader.SeekResponseHandlingRvf(buffer_.data(), 4096, length, count);
    ASSERT_EQ(RvfStep::kWait, step.outcome);
    EXPECT_EQ(RvfRingReader::kLookupStep, step.wait);
    EXPECT_EQ(0, count);
    step = reader.RvfRangeHandling();
    ASSERT_EQ(RvfStep::kWait, step.outcome);
    EXPECT_EQ(2, CountLines(log, "RVF buffer underflow at index: 3"));
    WriteBlocks(3, 1, 10);
    ExpectBlock(reader, 3, 10);
    EXPECT_EQ(2, CountLines(log, "RVF buffer underflow at index: 3"));
}

TEST_F(RvfRingReaderTest, RecreatedRingRestartsAtBlockZeroAfterANewFill) {
    WriteBlocks(0, 4, 300);
    vrx_test::LogCapture log;
    ScriptedWaits waits;
    bool refilled = false;
    waits.act = [&](int) {
        // Refilled once the reader has seen the empty ring: which wait that
        // is depends on the lookup pacing, which follows the real clock.
        if (!refilled && log.Contains("RVF buffer is being recreated.")) {
            refilled = true;
            writer_->Create();
            WriteBlocks(100, 3, 300);
        }
    };
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    ExpectBlock(reader, 0, 300, &waits);
    ExpectBlock(reader, 1, 300, &waits);
    // A clearing job still running would write its marker back into the
    // emptied file, and the reader would never see it empty.
    ASSERT_TRUE(WaitForMarker(*writer_, 0, 0));
    ASSERT_TRUE(WaitForMarker(*writer_, 1, 0));
    // Blocks 2 and 3 of the old ring go with the truncation.
    ASSERT_TRUE(writer_->Truncate());
    ExpectBlock(reader, 100, 300, &waits);
    EXPECT_EQ(1, CountLines(log, "RVF buffer is being recreated."));
    EXPECT_TRUE(log.Contains("Buffer has been loaded."));
    EXPECT_TRUE(reader.buffer_loaded());
    EXPECT_EQ(0, reader.last_block_offset());
    for (int i = 1; i < 3; ++i) {
        ExpectBlock(reader, 100 + i, 300, &waits);
    }
}

TEST_F(RvfRingReaderTest, RecreationNoticedLateInAnUnderflowStillResumes) {
    WriteBlocks(0, 3, 50);
    vrx_test::LogCapture log;
    ScriptedWaits waits;
    waits.act = [&](int n) {
        if (n == 1990) {
            // Not before the clearing jobs are done: they would write their
            // markers back into the emptied file.
            for (int b = 0; b < 3; ++b) {
                EXPECT_TRUE(WaitForMarker(*writer_, b, 0));
            }
            writer_->Truncate();
        }
        if (n == 1995) {
            writer_->Create();
            WriteBlocks(200, 3, 50);
        }
    };
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    for (int i = 0; i < 3; ++i) {
        ExpectBlock(reader, i, 50, &waits);
    }
    ExpectBlock(reader, 200, 50, &waits);
    EXPECT_EQ(1, CountLines(log, "RVF buffer is being recreated."));
}

// With 90 blocks the loop runs through sequences 0 to 94: sequence 90 comes from block 0 again and
// 94 from block 4, which is the offset checked at the end.
TEST_F(RvfRingReaderTest, WrapsFromTheLastBlockToTheFirst) {
    RvfRingReader reader;
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    // The writer stays three blocks ahead, as many as the initial fill needs; after sequence 87 is
    // read it writes sequence 90 into block 0.
    WriteBlocks(0, 3, 64);
    for (std::uint64_t seq = 0; seq < kRvfBlockCount + 5; ++seq) {
        SCOPED_TRACE(seq);
        ExpectBlock(reader, seq, 64);
        // The writer reuses a block only once its marker has been cleared.
        WriteBlocks(seq + 3, 1, 64);
    }
    EXPECT_EQ(4 * kRvfBlockSize, reader.last_block_offset());
}

// A ring file shorter than 90 blocks is used as far as it goes.
TEST_F(RvfRingReaderTest, ShortRingWrapsWhereTheFileEnds) {
    constexpr long long kBlocks = 5;
    ASSERT_TRUE(writer_->Truncate());
    int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto write_block = [&](long long index, std::uint64_t sequence) {
        auto data = RvfRingWriter::PatternPayload(sequence, 64);
        std::vector<unsigned char> block(kRvfBlockSize, 0);
        RvfEncodeU32(kRvfMarkerFilled, block.data());
        RvfEncodeU32(64, block.data() + kRvfLengthOffset);
        std::memcpy(block.data() + kRvfDataOffset, data.data(), data.size());
        ASSERT_EQ(kRvfBlockSize, ::pwrite(fd, block.data(), block.size(), index * kRvfBlockSize));
    };
    for (long long b = 0; b < kBlocks; ++b) {
        write_block(b, static_cast<std::uint64_t>(b));
    }
    ScriptedWaits waits;
    RvfRingReader reader(waits.Hooks());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    for (std::uint64_t seq = 0; seq < 2 * kBlocks; ++seq) {
        SCOPED_TRACE(seq);
        ExpectBlock(reader, seq, 64, &waits);
        long long index = static_cast<long long>(seq) % kBlocks;
        ASSERT_TRUE(WaitForMarker(*writer_, index, 0));
        write_block(index, seq + kBlocks);
    }
    ::close(fd);
}

TEST_F(RvfRingReaderTest, LengthBeyondTheBlockIsKeptToTheBlock) {
    WriteBlocks(0, 3, 100);
    // Corrupt block 0's length to 0xffffffff.
    {
        unsigned char huge[4] = {0xff, 0xff, 0xff, 0xff};
        int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, ::pwrite(fd, huge, 4, kRvfLengthOffset));
        ::close(fd);
    }
    vrx_test::LogCapture log;
    RvfRingReader reader;
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    long long remaining, count;
    ASSERT_EQ(RvfStep::kDone,
              reader.SeekResponseHandlingRvf(buffer_.data(), 0x400000, remaining, count).outcome);
    EXPECT_EQ(kRvfMaxDataLength, count);
    EXPECT_TRUE(log.Contains("more than a block holds"));
    ExpectBlock(reader, 1, 100);
}

TEST_F(RvfRingReaderTest, StopRecordingClearsEveryMarkerAndAwaitsANewFill) {
    WriteBlocks(0, 10, 20);
    RvfRingReader reader;
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    ASSERT_EQ(RvfStep::kDone, reader.WaitForInitialBufferLoading().outcome);
    reader.set_buffer_loaded(true);
    ExpectBlock(reader, 0, 20);
    vrx_test::LogCapture log;
    reader.OnStopRecording();
    EXPECT_TRUE(log.Contains("OnStopRecording"));
    EXPECT_TRUE(log.Contains("RVF file cleared."));
    EXPECT_FALSE(reader.buffer_loaded());
    EXPECT_EQ(0, reader.read_offset());
    EXPECT_EQ(kRvfLastBlockOffset, reader.last_block_offset());
    for (long long b = 0; b < kRvfBlockCount; ++b) {
        ASSERT_EQ(0, writer_->Marker(b)) << b;
    }
}

TEST_F(RvfRingReaderTest, MissingFileIsTriedTenTimesAndClosedReaderRefusesWork) {
    ScriptedWaits waits;
    RvfRingReader reader(waits.Hooks());
    EXPECT_FALSE(reader.OpenRvfFile(path_ + ".absent"));
    EXPECT_EQ(RvfRingReader::kOpenAttempts, waits.sleeps);
    EXPECT_EQ(RvfRingReader::kOpenAttempts * RvfRingReader::kOpenRetry.count(), waits.slept_ms);
    long long remaining, count;
    EXPECT_EQ(RvfStep::kFailed, reader.WaitForInitialBufferLoading().outcome);
    EXPECT_EQ(RvfStep::kFailed, reader.RvfRangeHandling().outcome);
    EXPECT_FALSE(reader.ClearRvfBuffer());
    EXPECT_EQ(RvfStep::kFailed,
              reader.SeekResponseHandlingRvf(buffer_.data(), 10, remaining, count).outcome);
}

// The session may let go of the ring while a block's marker job is still
// pending: the job must finish on the ring, never on a file that has since
// been given the same descriptor number.
TEST_F(RvfRingReaderTest, PendingMarkerJobOutlivesTheReadersDescriptorSafely) {
    // Whether the job is still pending at Close depends on timing, so the case is tried 20 times,
    // each on a ring started again at block 0.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(writer_->Create());
        WriteBlocks(round, 3, 10);
        RvfRingReader reader;
        ASSERT_TRUE(reader.OpenRvfFile(path_));
        ExpectBlock(reader, round, 10);
        reader.Close();
        // Take the freed descriptor numbers with files of their own.
        std::vector<int> others;
        for (int i = 0; i < 4; ++i) {
            std::string other = path_ + ".other" + std::to_string(i);
            // open() returns the lowest free descriptor number, so these files take over the ones
            // just released.
            others.push_back(::open(other.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
            ASSERT_GE(others.back(), 0);
        }
        // The sizes mean something only after the job has run, so its effect on the ring is
        // awaited first.
        EXPECT_TRUE(WaitForMarker(*writer_, 0, 0));
        for (size_t i = 0; i < others.size(); ++i) {
            struct stat st;
            ASSERT_EQ(0, ::fstat(others[i], &st));
            EXPECT_EQ(0, st.st_size) << "a marker job wrote into another file";
            ::close(others[i]);
            std::remove((path_ + ".other" + std::to_string(i)).c_str());
        }
    }
}

TEST_F(RvfRingReaderTest, MarkerClearingNeverExtendsATruncatedRing) {
    RvfRingFilePtr f = RvfRingFile::Open(path_);
    ASSERT_TRUE(f);
    ASSERT_TRUE(writer_->Truncate());
    // Block 40 now lies past the end of the file. A plain write there would grow it; the call
    // reports success and leaves the size at 0.
    EXPECT_TRUE(f->ClearMarker(40 * kRvfBlockSize));
    long long size = -1;
    ASSERT_TRUE(f->Size(size));
    EXPECT_EQ(0, size);
}

TEST_F(RvfRingReaderTest, PacingCountsFromTheLastPieceHandedOut) {
    WriteBlocks(0, 3, 10);
    RvfRingReader reader;
    EXPECT_EQ(0, reader.PacingDelay().count());
    ASSERT_TRUE(reader.OpenRvfFile(path_));
    ExpectBlock(reader, 0, 10);
    EXPECT_EQ(0, reader.PacingDelay().count());
    reader.StartPacingInterval();
    std::chrono::milliseconds delay = reader.PacingDelay();
    EXPECT_LE(delay.count(), 67);
    std::this_thread::sleep_for(delay + std::chrono::milliseconds(2));
    EXPECT_EQ(0, reader.PacingDelay().count());
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
