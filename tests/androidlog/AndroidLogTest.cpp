// The log layer built for a phone: every line goes to liblog's
// __android_log_write with the tag and priority of its level. liblog's own
// logger hook captures what reaches it.
#include <android/log.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "utils/Log.h"
#include "utils/PlatformLog.h"

namespace {

using namespace vrx_utils::log;

// Holds copies of the tag and text, because the logger callback is handed only raw pointers.
struct Written {
    int priority;
    std::string tag;
    std::string text;
};

std::mutex g_mutex;
std::vector<Written> g_written;  // guarded by g_mutex

// liblog takes a plain function, so the captured lines go to globals instead of the fixture. A
// null tag or message becomes "<null>", since a std::string can't be built from a null pointer.
void Capture(const __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_written.push_back({data->priority, data->tag != nullptr ? data->tag : "<null>",
                         message != nullptr ? message : "<null>"});
}

// Swaps the list out under the lock, so each call returns only the lines written since the last
// one and leaves the list empty.
std::vector<Written> Take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Written> out;
    out.swap(g_written);
    return out;
}

class AndroidLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        __android_log_set_logger(Capture);
        // liblog's own filter drops verbose and debug lines by default (on a
        // phone: the log.tag properties); the library leaves that to it.
        previous_minimum_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        // Drops whatever was captured before the test body, so that the counts there start at
        // zero.
        Take();
    }
    // Tag, minimum priority and logger are process-wide, so a test that changed them would
    // otherwise affect the next one.
    void TearDown() override {
        SetTagLevel(kInitialTag);
        __android_log_set_minimum_priority(previous_minimum_);
        __android_log_set_logger(__android_log_stderr_logger);
    }

    int previous_minimum_ = ANDROID_LOG_DEFAULT;
};

TEST_F(AndroidLogTest, LevelsReachTheSystemLogWithTheirPriorities) {
    struct Case {
        int level;
        int priority;  // 0: nothing written
    };
    // The names don't line up with Android's: LEVEL_D arrives as INFO, LEVEL_S as DEBUG and
    // LEVEL_I as VERBOSE. The last three levels must write nothing at all.
    const Case cases[] = {
        {LEVEL_I, ANDROID_LOG_VERBOSE},
        {LEVEL_E, ANDROID_LOG_ERROR},
        {LEVEL_D, ANDROID_LOG_INFO},
        {LEVEL_S, ANDROID_LOG_DEBUG},
        {LEVEL_P, 0},
        {LEVEL_A, 0},
        {32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        VRXPrintLog("Fn", 12, UTILS, c.level, "value %d", 7);
        std::vector<Written> got = Take();
        if (c.priority == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.priority, got[0].priority);
        EXPECT_EQ(kInitialTag, got[0].tag);
        EXPECT_EQ("[UTILS] Fn: 12: value 7\n", got[0].text);
    }
}

TEST_F(AndroidLogTest, TagChangesReachTheSystemLog) {
    SetTagLevel("VRX_DMS");
    VRXPrintLog("Fn", 3, DMS, LEVEL_E, "x");
    // 0x3 yields no module name: the line is still written, with empty brackets.
    VRXPrintLog("Fn", 4, 0x3, LEVEL_D, "y");
    std::vector<Written> got = Take();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("VRX_DMS", got[0].tag);
    EXPECT_EQ("[DMS] Fn: 3: x\n", got[0].text);
    EXPECT_EQ("[] Fn: 4: y\n", got[1].text);
}

TEST_F(AndroidLogTest, ShortFormAndLongMessages) {
    // The form without module and level goes out as DEBUG, with no bracketed prefix and no newline
    // added.
    VRXPrintLog("Fn", 5, "short %s", "form");
    // Only the formatted message is cut, to 511 characters; prefix and newline come on top. Here
    // that makes 15 + 511 + 1 = 527 characters.
    const std::string long_text(600, 'z');
    VRXPrintLog("Fn", 6, UTILS, LEVEL_E, "%s", long_text.c_str());
    std::vector<Written> got = Take();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(ANDROID_LOG_DEBUG, got[0].priority);
    EXPECT_EQ("Fn: 5: short form", got[0].text);
    EXPECT_EQ("[UTILS] Fn: 6: " + long_text.substr(0, 511) + "\n", got[1].text);
}

TEST_F(AndroidLogTest, AReplacedSinkTakesTheLinesUntilRestored) {
    // Static, so that the lambda below can use it without a capture. The clear matters when the
    // test is repeated in one process.
    static std::vector<std::string>* taken = new std::vector<std::string>;
    taken->clear();
    auto previous = vrx_utils::platform::SetLogSink(
        [](int, const char*, const char* line) { taken->push_back(line); });
    VRXPrintLog("Fn", 1, UTILS, LEVEL_E, "to the sink");
    vrx_utils::platform::SetLogSink(previous);
    VRXPrintLog("Fn", 2, UTILS, LEVEL_E, "to the system log");
    ASSERT_EQ(1u, taken->size());
    EXPECT_EQ("[UTILS] Fn: 1: to the sink\n", (*taken)[0]);
    // One captured line proves both halves: the first message went to the sink alone, and the
    // second reached liblog again.
    std::vector<Written> got = Take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("[UTILS] Fn: 2: to the system log\n", got[0].text);
}

}  // namespace
