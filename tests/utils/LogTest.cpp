// test-labels: threaded
#include "utils/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "utils/PlatformLog.h"

using namespace vrx_utils::log;
using vrx_test::LogCapture;

namespace {

struct LevelCase {
    int level;
    bool written;
    // Compared when a line is written; the 0 in the other rows is a filler.
    int priority;
};

// A level that is not written still returns 0, so the result does not tell whether a line came
// out. Levels are matched as whole values and not as bit sets: 5 joins the values named "I" and
// "E" in NameTables, yet it writes nothing.
TEST(LogTest, LevelsMapToPlatformPriorities) {
    const LevelCase cases[] = {
        {LEVEL_I, true, 2}, {LEVEL_P, false, 0}, {LEVEL_E, true, 6}, {LEVEL_D, true, 4},
        {LEVEL_S, true, 3}, {LEVEL_A, false, 0}, {32, false, 0},     {5, false, 0},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.level);
        LogCapture capture;
        EXPECT_EQ(0, VRXPrintLog("Func", 42, STREAMING, c.level, "value %d", 7));
        auto lines = capture.Lines();
        if (!c.written) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.priority, lines[0].priority);
        EXPECT_EQ("[STREAMING] Func: 42: value 7\n", lines[0].text);
    }
}

TEST(LogTest, MinimumPriorityDropsLowerLinesOnly) {
    LogCapture capture;
    // The call returns the old minimum. Priorities 2 and 3 fall below kLogInfo, which drops the
    // LEVEL_I, LEVEL_S and short form lines.
    const int previous = vrx_utils::platform::SetMinimumPriority(vrx_utils::platform::kLogInfo);
    EXPECT_EQ(vrx_utils::platform::kLogVerbose, previous);
    VRXPrintLog("F", 1, UTILS, LEVEL_I, "trace");
    VRXPrintLog("F", 2, UTILS, LEVEL_S, "detail");
    VRXPrintLog("F", 3, UTILS, LEVEL_D, "notable");
    VRXPrintLog("F", 4, UTILS, LEVEL_E, "error");
    VRXPrintLog("F", 5, "short form at debug");
    // The minimum outlives this test, so it must be put back or later tests would miss their
    // low-priority lines. The sixth call shows that it took effect.
    vrx_utils::platform::SetMinimumPriority(previous);
    VRXPrintLog("F", 6, UTILS, LEVEL_I, "trace again");
    auto lines = capture.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("[UTILS] F: 3: notable\n", lines[0].text);
    EXPECT_EQ("[UTILS] F: 4: error\n", lines[1].text);
    EXPECT_EQ("[UTILS] F: 6: trace again\n", lines[2].text);
}

TEST(LogTest, LongMessageIsCutAt511Characters) {
    LogCapture capture;
    std::string big(2000, 'x');
    VRXPrintLog("F", 1, UTILS, LEVEL_E, "%s", big.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    // The limit covers the formatted message alone; the prefix and the closing newline are added
    // in full.
    EXPECT_EQ("[UTILS] F: 1: " + std::string(511, 'x') + "\n", lines[0].text);
}

TEST(LogTest, UnknownModulePrintsEmptyBrackets) {
    LogCapture capture;
    // The module is looked up as a whole value, so 0x3 does not match UTILS although it contains
    // its bit. The line is still written.
    VRXPrintLog("Fn", 3, 0x3, LEVEL_D, "m");
    auto lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[] Fn: 3: m\n", lines[0].text);
}

TEST(LogTest, ShortFormUsesDebugPriorityAnd1023Characters) {
    LogCapture capture;
    std::string big(3000, 'y');
    VRXPrintLog("Short", 9, "%s", big.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(3, lines[0].priority);
    // The short form has no module brackets and no closing newline, and allows 1023 characters
    // where the long form allows 511.
    EXPECT_EQ("Short: 9: " + std::string(1023, 'y'), lines[0].text);
}

TEST(LogTest, TagChangesAndEmptyTagKeepsIt) {
    LogCapture capture;
    EXPECT_EQ(0, SetTagLevel("TAG_ONE"));
    // An empty tag reports success but changes nothing, so the next line still carries TAG_ONE.
    // TAG_TWO stays set after this test.
    EXPECT_EQ(0, SetTagLevel(""));
    VRXPrintLog("F", 1, UTILS, LEVEL_E, "x");
    EXPECT_EQ(0, SetTagLevel("TAG_TWO"));
    VRXPrintLog("F", 1, UTILS, LEVEL_E, "y");
    auto lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("TAG_ONE", lines[0].tag);
    EXPECT_EQ("TAG_TWO", lines[1].tag);
    EXPECT_STREQ("TAG_TWO", GetTag());
}

// Accepted are modules 1 to 0x0FFFFFFF and levels 1 to 255; the rows sit on both edges and just
// beyond them. A value outside gives 1.
TEST(LogTest, SetDebugAndModuleLevelBounds) {
    struct Case {
        int module;
        int level;
        int result;
    } cases[] = {
        {0x0FFFFFFF, 1, 0}, {0x0FFFFFFF, 255, 0}, {1, 1, 0},
        {0, 1, 1},          {0x10000000, 1, 1},   {-1, 1, 1},
        {0x0FFFFFFF, 0, 1}, {0x0FFFFFFF, 256, 1}, {0x0FFFFFFF, -4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << "/" << c.level);
        EXPECT_EQ(c.result, SetDebugAndModuleLevel(c.module, c.level));
    }
}

TEST(LogTest, NameTables) {
    EXPECT_STREQ("I", GetDebugLevel(1));
    EXPECT_STREQ("P", GetDebugLevel(2));
    EXPECT_STREQ("E", GetDebugLevel(4));
    EXPECT_STREQ("D", GetDebugLevel(8));
    EXPECT_STREQ("S", GetDebugLevel(16));
    EXPECT_STREQ("A", GetDebugLevel(255));
    EXPECT_STREQ("", GetDebugLevel(3));
    EXPECT_STREQ("UTILS", GetModuleLevel(0x1));
    EXPECT_STREQ("ADAPTATION", GetModuleLevel(0x40000));
    EXPECT_STREQ("TV", GetModuleLevel(0x1000000));
    EXPECT_STREQ("ALL", GetModuleLevel(0x0FFFFFFF));
    EXPECT_STREQ("", GetModuleLevel(0x2000000));
    // Names belong to exact values: a combination such as 0x3 gives an empty string, never null.
    EXPECT_STREQ("", GetModuleLevel(0x3));
}

// Tag changes race with log calls on other threads; run under TSan.
TEST(LogTest, TagChangeIsSafeAgainstConcurrentLogging) {
    // Static because the sink lambda captures nothing and so cannot reach a local variable. It is
    // atomic because three threads may add to it.
    static std::atomic<int> bad{0};
    auto sink = [](int, const char* tag, const char*) {
        std::string t(tag);
        // The tag must be one of the complete names. The initial tag is seen when no earlier test
        // changed it, and the "TAG_" prefix admits what TagChangesAndEmptyTagKeepsIt left behind.
        // A mixed or half-written name counts as bad.
        if (t != "A_TAG" && t != "B_TAG" && t != kInitialTag && t.rfind("TAG_", 0) != 0) {
            bad.fetch_add(1);
        }
    };
    vrx_utils::platform::SetLogSink(sink);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 3; ++i) {
        loggers.emplace_back([&] {
            // Each logger stops after 20000 lines or when the tag changes are done, whichever
            // comes first, which bounds the running time.
            for (int n = 0; n < 20000 && !stop.load(); ++n) {
                VRXPrintLog("F", n, UTILS, LEVEL_E, "n=%d", n);
            }
        });
    }
    for (int n = 0; n < 2000; ++n) {
        SetTagLevel(n % 2 ? "A_TAG" : "B_TAG");
    }
    // The order matters: the loggers are told to stop and joined first, and then the sink is
    // removed, so no thread is still logging into it. The count is read last, when it can no
    // longer change.
    stop = true;
    for (auto& t : loggers) {
        t.join();
    }
    vrx_utils::platform::SetLogSink(nullptr);
    EXPECT_EQ(0, bad.load());
}

}  // namespace
