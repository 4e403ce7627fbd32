/*
 * Runs the file stream wrapper and its free functions against real files in a temporary directory
 * that the fixture makes and removes for each test. Files are prepared and checked with the
 * standard library or plain system calls, so an error in the wrapper cannot hide itself. Most
 * calls return 0 for success and 1 for failure, but ReadBuffer returns a byte count or -1. Two
 * tests depend on kernel or file system limits and skip themselves where those cannot be met, and
 * another applies only where size_t has 32 bits.
 */
#include "utils/VRXFileStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/LogCapture.h"

using vrx_test::LogCapture;
using vrx_upnp::utils::OpenFileStream;
using vrx_upnp::utils::ReadFileUTF8;
using vrx_upnp::utils::VRXFileStream;

namespace {

class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "vrxfile.XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer. dir_ is set only once the directory exists.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
    }
    void TearDown() override {
        // The quotes keep a temporary path with spaces together as one argument.
        std::string const command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    // Returning the path lets a test create and open a file in one expression. The local stream is
    // closed on return, so the bytes are written out before the caller opens the file.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string const path = PathOf(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        return path;
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Reads in pieces of 64 bytes until the count is no longer positive. End of file (0) and
    // failure (-1) both end the loop, so a failed read shows up as missing text.
    static std::string ReadAll(VRXFileStream& stream) {
        std::string text;
        char buffer[64];
        int count;
        while ((count = stream.ReadBuffer(sizeof(buffer), buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(count));
        }
        return text;
    }

    // Opening a fifo for reading normally blocks until a writer appears, which makes it a good
    // probe for code that should refuse anything but a regular file.
    std::string Fifo() const {
        std::string const path = PathOf("fifo");
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
        return path;
    }

    std::string dir_;
};

struct OpenCase {
    const char* name;
    int mode;
    bool exists;
    int open_result;
    int write_result;   // of writing "xyz" after opening
    const char* after;  // file content after the write; null: file absent
};

TEST_F(FileStreamTest, OpenModes) {
    const OpenCase cases[] = {
        {"read", VRXFileStream::kOpenRead, true, 0, 1, "abc"},
        {"read missing", VRXFileStream::kOpenRead, false, 1, 1, nullptr},
        {"write truncates", VRXFileStream::kOpenWriteTruncate, true, 0, 0, "xyz"},
        {"write needs file", VRXFileStream::kOpenWriteTruncate, false, 1, 1, nullptr},
        {"read-write truncates", VRXFileStream::kOpenReadWriteTruncate, true, 0, 0, "xyz"},
        {"read-write needs file", VRXFileStream::kOpenReadWriteTruncate, false, 1, 1, nullptr},
        {"append", VRXFileStream::kOpenAppendCreate, true, 0, 0, "abcxyz"},
        {"append creates", VRXFileStream::kOpenAppendCreate, false, 0, 0, "xyz"},
        {"out of range is read only", 7, true, 0, 1, "abc"},
        {"negative is read only", -1, true, 0, 1, "abc"},
    };
    // The case name doubles as the file name, so no row sees a file left by another.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = PathOf(c.name);
        if (c.exists) {
            Write(c.name, "abc");
        }
        LogCapture capture;
        VRXFileStream stream;
        EXPECT_EQ(c.open_result, stream.Open(path, c.mode));
        EXPECT_EQ(c.open_result == 0, stream.IsOpen());
        EXPECT_TRUE(
            capture.Contains((c.open_result == 0 ? "File Opened [" + path + "]"
                                                 : "open failed for media file! [" + path + "]")));
        // The write is tried even when the open failed, and must then fail without creating the
        // file.
        EXPECT_EQ(c.write_result, stream.WriteBuffer(3, "xyz"));
        if (c.mode == VRXFileStream::kOpenReadWriteTruncate && c.open_result == 0) {
            long long start = 0;
            // Writing left the position at 3, the end of the file, so reading back needs a seek to
            // the start first.
            ASSERT_EQ(0, stream.SeekToPosition(start, VRXFileStream::kSeekBegin));
            EXPECT_EQ("xyz", ReadAll(stream));
        }
        // Closing succeeds even if nothing was opened.
        EXPECT_EQ(0, stream.Close());
        if (c.after == nullptr) {
            EXPECT_NE(0, access(path.c_str(), F_OK));
        } else {
            EXPECT_EQ(c.after, Slurp(path));
        }
        if (!c.exists && c.after != nullptr) {
            struct stat info;
            ASSERT_EQ(0, stat(path.c_str(), &info));
            // A new file is open to its owner only. As 0700 has no group or other bits, a usual
            // umask such as 022 does not change it.
            EXPECT_EQ(0700u, info.st_mode & 0777u);
        }
    }
}

TEST_F(FileStreamTest, ReopenAndCloseAreHarmless) {
    std::string const first = Write("first", "111");
    std::string const second = Write("second", "222");
    VRXFileStream stream;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(0, stream.Close());
    ASSERT_EQ(0, stream.Open(first, VRXFileStream::kOpenRead));
    // Opening again without a Close must switch to the second file. Reading "222" shows that the
    // first one is no longer in use.
    ASSERT_EQ(0, stream.Open(second, VRXFileStream::kOpenRead));
    EXPECT_EQ("222", ReadAll(stream));
    EXPECT_EQ(0, stream.Close());
    EXPECT_EQ(0, stream.Close());
    EXPECT_FALSE(stream.IsOpen());
    char byte;
    // On a closed stream reading reports -1, since 0 would look like end of file, while writing
    // reports 1.
    EXPECT_EQ(-1, stream.ReadBuffer(1, &byte));
    EXPECT_EQ(1, stream.WriteBuffer(1, "x"));
}

TEST_F(FileStreamTest, GetSizeResetsPositionOrReportsFailure) {
    VRXFileStream stream;
    long long size = 99;
    {
        LogCapture capture;
        EXPECT_EQ(1, stream.GetSize(size));
        // A failure overwrites the caller's value with -1, so the old 99 cannot be taken for a
        // size.
        EXPECT_EQ(-1, size);
        EXPECT_TRUE(capture.Contains(
            "Error:: lseek64 failed to set position 0, SEEK_END, Can't determinte file size!!"));
    }
    ASSERT_EQ(0, stream.Open(Write("empty", ""), VRXFileStream::kOpenRead));
    EXPECT_EQ(0, stream.GetSize(size));
    EXPECT_EQ(0, size);
    stream.Close();

    ASSERT_EQ(0, stream.Open(Write("digits", "0123456789"), VRXFileStream::kOpenRead));
    long long offset = 6;
    ASSERT_EQ(0, stream.SeekToPosition(offset, VRXFileStream::kSeekBegin));
    // The size is found by seeking, and the position afterwards is 0, not the 6 set before. The
    // full ten digits read below confirm it, and callers that need their old position must seek
    // again.
    EXPECT_EQ(0, stream.GetSize(size));
    EXPECT_EQ(10, size);
    EXPECT_EQ("0123456789", ReadAll(stream));
    stream.Close();
}

TEST_F(FileStreamTest, SeekModesAndReads) {
    struct SeekCase {
        long long offset;
        int mode;
        int result;
        const char* rest;  // what reads after the seek, starting at position 4
    };
    // From position 4, an offset of -2 leads to 2 and so to "23456789". The unknown mode 9 counts
    // from the beginning. A seek to 20, past the end, succeeds and then reads nothing. Moving by
    // -5 would give position -1, so it fails and leaves the position at 4.
    const SeekCase cases[] = {
        {2, VRXFileStream::kSeekBegin, 0, "23456789"},
        {2, VRXFileStream::kSeekCurrent, 0, "6789"},
        {-2, VRXFileStream::kSeekCurrent, 0, "23456789"},
        {-3, VRXFileStream::kSeekEnd, 0, "789"},
        {0, VRXFileStream::kSeekEnd, 0, ""},
        {3, 9, 0, "3456789"},
        {20, VRXFileStream::kSeekBegin, 0, ""},
        {-1, VRXFileStream::kSeekBegin, 1, "456789"},
        {-5, VRXFileStream::kSeekCurrent, 1, "456789"},
    };
    std::string const path = Write("digits", "0123456789");
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " mode " << c.mode);
        VRXFileStream stream;
        ASSERT_EQ(0, stream.Open(path, VRXFileStream::kOpenRead));
        char four[4];
        // Moving to position 4 first makes seeks from the beginning and from the current position
        // give different results.
        ASSERT_EQ(4, stream.ReadBuffer(4, four));
        LogCapture capture;
        long long offset = c.offset;
        EXPECT_EQ(c.result, stream.SeekToPosition(offset, c.mode));
        // The caller's variable keeps the requested offset and does not receive the new position.
        EXPECT_EQ(c.offset, offset);
        EXPECT_EQ(c.result != 0, capture.Contains("Error:: lseek64 failed to set position"));
        EXPECT_EQ(c.rest, ReadAll(stream));
        stream.Close();
    }
}

TEST_F(FileStreamTest, RejectsBadLengthsAndBuffers) {
    VRXFileStream stream;
    ASSERT_EQ(0, stream.Open(Write("rw", "abc"), VRXFileStream::kOpenAppendCreate));
    EXPECT_EQ(1, stream.WriteBuffer(-1, "x"));
    EXPECT_EQ(1, stream.WriteBuffer(3, nullptr));
    // A null buffer is accepted when there is nothing to write, and refused only with a positive
    // length.
    EXPECT_EQ(0, stream.WriteBuffer(0, nullptr));
    stream.Close();
    ASSERT_EQ(0, stream.Open(PathOf("rw"), VRXFileStream::kOpenRead));
    char buffer[8];
    EXPECT_EQ(-1, stream.ReadBuffer(-1, buffer));
    EXPECT_EQ(-1, stream.ReadBuffer(8, nullptr));
    EXPECT_EQ(0, stream.ReadBuffer(0, buffer));
    // Asking for more than is left gives a short count, here 3 of 8, and the next read returns 0
    // for end of file.
    EXPECT_EQ(3, stream.ReadBuffer(8, buffer));
    EXPECT_EQ(0, stream.ReadBuffer(8, buffer));
    stream.Close();
    EXPECT_EQ("abc", Slurp(PathOf("rw")));
}

TEST_F(FileStreamTest, WriteCutShortIsAFailure) {
    // A file-size limit makes the kernel accept only part of the write; the
    // rest must be reported, not silently dropped.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // An unprivileged process cannot raise its soft limit above the hard one, so a hard limit
    // under 10 bytes rules the test out.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 10) {
        GTEST_SKIP() << "file size limit too low to test";
    }
    std::string const path = Write("limited", "");
    VRXFileStream stream;
    ASSERT_EQ(0, stream.Open(path, VRXFileStream::kOpenAppendCreate));
    // By default SIGXFSZ kills the process. Once it is ignored, a write beyond the limit returns
    // an error that the stream can report.
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 10;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    std::string const piece(100, 'p');
    int const result = stream.WriteBuffer(static_cast<int>(piece.size()), piece.data());
    // The limit holds for the whole process, so it is lifted before the checks, which may
    // themselves write output to a file.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    std::signal(SIGXFSZ, old_handler);
    stream.Close();
    EXPECT_EQ(1, result);
    // The bytes that fitted stay in the file. A failed write is reported but not undone.
    EXPECT_EQ(std::string(10, 'p'), Slurp(path));
}

TEST_F(FileStreamTest, OffsetsPastFourGiB) {
    // Sparse: only the marker's block is stored.
    long long const kMarkerOffset = (1LL << 32) + 5;
    std::string const path = Write("big", "");
    VRXFileStream stream;
    ASSERT_EQ(0, stream.Open(path, VRXFileStream::kOpenReadWriteTruncate));
    // The offset is 4294967301, which has 5 as its low 32 bits.
    long long offset = kMarkerOffset;
    ASSERT_EQ(0, stream.SeekToPosition(offset, VRXFileStream::kSeekBegin));
    if (stream.WriteBuffer(4, "MARK") != 0) {
        stream.Close();
        GTEST_SKIP() << "the file system under " << dir_ << " refuses files above 4 GiB";
    }
    long long size = 0;
    ASSERT_EQ(0, stream.GetSize(size));
    EXPECT_EQ(kMarkerOffset + 4, size);

    struct Probe {
        long long offset;
        int mode;
    };
    // Both probes name the same bytes, since the size minus 4 is the marker's offset. Counting
    // from the start and from the end must therefore agree.
    for (Probe p :
         {Probe{kMarkerOffset, VRXFileStream::kSeekBegin}, Probe{-4, VRXFileStream::kSeekEnd}}) {
        SCOPED_TRACE(p.offset);
        long long o = p.offset;
        ASSERT_EQ(0, stream.SeekToPosition(o, p.mode));
        // The zeroed buffer supplies the terminator that the string comparison needs after the
        // four bytes read.
        char buffer[8] = {};
        EXPECT_EQ(4, stream.ReadBuffer(8, buffer));
        EXPECT_STREQ("MARK", buffer);
    }
    // The last probe ended at 2^32 + 9, so this step lands on 9, inside the hole, where zeros are
    // read. An offset cut to 32 bits would be 0 and leave the position at the end of the file,
    // with nothing to read.
    offset = -(1LL << 32);
    ASSERT_EQ(0, stream.SeekToPosition(offset, VRXFileStream::kSeekCurrent));
    char zero = 'x';
    EXPECT_EQ(1, stream.ReadBuffer(1, &zero));
    EXPECT_EQ('\0', zero);
    stream.Close();

    // Checked with an independent reader at the exact offset: a 32-bit
    // truncation would have put the marker at offset 5.
    int const fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_NE(-1, fd);
    char check[5] = {};
    EXPECT_EQ(4, ::pread(fd, check, 4, static_cast<off_t>(kMarkerOffset)));
    EXPECT_STREQ("MARK", check);
    // Starting from ones makes sure that the zeros compared below came from the file.
    char low[4] = {1, 1, 1, 1};
    EXPECT_EQ(4, ::pread(fd, low, 4, 5));
    EXPECT_EQ(0, std::memcmp(low, "\0\0\0\0", 4));
    ::close(fd);
}

TEST_F(FileStreamTest, OpenFileStreamReportsFailure) {
    std::string const existing = Write("there", "text");
    std::string const missing = PathOf("absent");
    {
        std::fstream stream;
        EXPECT_EQ(0, OpenFileStream(existing, std::ios::in, stream));
        std::string word;
        stream >> word;
        EXPECT_EQ("text", word);
    }
    {
        LogCapture capture;
        std::fstream stream;
        EXPECT_EQ(1, OpenFileStream(missing, std::ios::in, stream));
        EXPECT_TRUE(capture.Contains("Can not open physical file " + missing));
    }
    {
        std::fstream stream;
        EXPECT_EQ(0, OpenFileStream(missing, std::ios::out, stream));
        // The stream closes at the end of this block, which puts the text on disk before Slurp
        // reads it.
        stream << "made";
    }
    EXPECT_EQ("made", Slurp(missing));
}

TEST_F(FileStreamTest, ReadFileUTF8DropsByteOrderMark) {
    struct Utf8Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Only one complete mark at the very start is dropped. The rows shorter than three bytes check
    // that a file too small to hold a mark is returned whole.
    const Utf8Case cases[] = {
        {"empty", "", ""},
        {"mark only", bom, ""},
        {"mark and text", bom + "<root/>", "<root/>"},
        {"plain", "<root>\xC3\xA9</root>\n", "<root>\xC3\xA9</root>\n"},
        {"two marks drop one", bom + bom + "x", bom + "x"},
        {"partial mark kept", "\xEF\xBB", "\xEF\xBB"},
        {"mark not at start kept", "x" + bom, "x" + bom},
        {"one byte", "a", "a"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* content = nullptr;
        ASSERT_EQ(0, ReadFileUTF8(Write(c.name, c.bytes), &content));
        ASSERT_NE(nullptr, content);
        EXPECT_EQ(c.text, std::string(content));
        // The buffer is NUL-terminated and belongs to the caller, who must release it with
        // delete[].
        delete[] content;
    }
}

TEST_F(FileStreamTest, ReadFileUTF8Failures) {
    struct FailCase {
        const char* name;
        std::string path;
        bool null_out;
        const char* log;
    };
    // The directory and the fifo both exist, and on Linux a directory can even be opened for
    // reading, so a successful open alone would not be enough to accept a path.
    const FailCase cases[] = {
        {"missing", PathOf("absent"), false, "Unable to open file stream!!"},
        {"directory", dir_, false, "Unable to open file stream!!"},
        {"fifo", Fifo(), false, "Unable to open file stream!!"},
        {"null out", Write("ok", "x"), true, "Unable to open file stream!!"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // Any address that is not null will do here. It is only compared, never read or freed, and
        // shows that a failure leaves the caller's pointer alone.
        char* sentinel = reinterpret_cast<char*>(&capture);
        char* content = sentinel;
        EXPECT_EQ(1, ReadFileUTF8(c.path, c.null_out ? nullptr : &content));
        EXPECT_EQ(sentinel, content);
        EXPECT_TRUE(capture.Contains(c.log));
    }
}

// Where size_t has 32 bits (ARMv7) a file of 4 GiB and more must not wrap
// to a small length and be read in part.
TEST_F(FileStreamTest, ReadFileUTF8RefusesAFileBeyondTheAddressSpace) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "64-bit sizes: a file this large would be read in full";
    }
    std::string const path = Write("huge", "");
    // Extending the file this way stores no data blocks on file systems with sparse files. The
    // length 2^32 + 16 would wrap to 16 in 32 bits, a size that looks quite ordinary.
    if (::truncate(path.c_str(), static_cast<off_t>((1LL << 32) + 16)) != 0) {
        GTEST_SKIP() << "the file system under " << dir_ << " refuses files above 4 GiB";
    }
    LogCapture capture;
    char* sentinel = reinterpret_cast<char*>(&capture);
    char* content = sentinel;
    // A file too large to hold has its own code, 3000, apart from the 1 used when the file cannot
    // be opened.
    EXPECT_EQ(3000, ReadFileUTF8(path, &content));
    EXPECT_EQ(sentinel, content);
    EXPECT_TRUE(capture.Contains("Memory allocation Failed"));
}

}  // namespace
