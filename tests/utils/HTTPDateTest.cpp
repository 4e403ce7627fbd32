#include "utils/HTTPDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "tests/support/LogCapture.h"

using vrx_test::LogCapture;
using vrx_upnp::utils::FormatHTTPDate;
using vrx_upnp::utils::Generate_CurrentDate;

namespace {

struct DateCase {
    std::int64_t seconds;
    const char* text;
};

TEST(HTTPDateTest, FormatsFixedDates) {
    const DateCase cases[] = {
        {1325473445, "Mon, 02 Jan 2012 03:04:05 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
        {1356998399, "Mon, 31 Dec 2012 23:59:59 GMT"},
        {1783166400, "Sat, 04 Jul 2026 12:00:00 GMT"},
        // Past the 32-bit rollover, also where time_t has 32 bits.
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
        {253402300799LL, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {-62167219200LL, "Sat, 01 Jan 0000 00:00:00 GMT"},
        {4102444800LL, "Fri, 01 Jan 2100 00:00:00 GMT"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string date = "stale";
        EXPECT_EQ(0, FormatHTTPDate(c.seconds, date));
        EXPECT_EQ(c.text, date);
    }
}

TEST(HTTPDateTest, UnrepresentableTimeIsAClockFailure) {
    struct FailCase {
        std::int64_t seconds;
        const char* log;
    };
    const FailCase cases[] = {
        // Year 10000 no longer fits the four-digit field.
        {253402300800LL, "strftime failed!"},
        // Beyond what gmtime_r can convert at all.
        {static_cast<std::int64_t>(1) << 62, "Error in getting the local time"},
        {INT64_MIN, "Error in getting the local time"},
        // Before year 0.
        {-62167219201LL, "strftime failed!"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.log);
        LogCapture capture;
        std::string date = "untouched";
        EXPECT_EQ(3003, FormatHTTPDate(c.seconds, date));
        EXPECT_EQ("untouched", date);
        EXPECT_TRUE(capture.Contains(c.log));
    }
}

// Seconds of the clock the date is made from. std::time may lag it by up to
// a tick (Linux reads it from the last timer update), so a bracket made
// with std::time can miss a date taken just after a second began.
std::time_t SystemSeconds() {
    return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Brackets the call between two clock reads so the check does not depend on
// how long the call takes.
void ExpectCurrentDate() {
    std::time_t const before = SystemSeconds();
    std::string date;
    ASSERT_EQ(0, Generate_CurrentDate(date));
    std::time_t const after = SystemSeconds();
    EXPECT_TRUE(std::regex_match(
        date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << date;
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        std::string expected;
        ASSERT_EQ(0, FormatHTTPDate(t, expected));
        matched = expected == date;
    }
    EXPECT_TRUE(matched) << date;
}

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

TEST(HTTPDateTest, CurrentDateIsGmtWhateverTheTimeZone) {
    // POSIX zone strings need no zone database; both are far from UTC so a
    // local-time mistake shows in the hour.
    for (const char* tz : {"IST-5:30", "HST10", "UTC0"}) {
        SCOPED_TRACE(tz);
        ScopedTimeZone zone(tz);
        ExpectCurrentDate();
    }
}

TEST(HTTPDateTest, CurrentDateIsEnglishWhateverTheLocale) {
    const char* found = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                             "es_ES.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8", "de_DE", "fr_FR"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            found = name;
            break;
        }
    }
    if (found == nullptr) {
        GTEST_SKIP() << "no non-C locale is installed on this machine; "
                        "the time-zone test still covers GMT";
    }
    SCOPED_TRACE(found);
    ScopedTimeZone zone("IST-5:30");
    ExpectCurrentDate();
    std::string date;
    EXPECT_EQ(0, FormatHTTPDate(1325473445, date));
    EXPECT_EQ("Mon, 02 Jan 2012 03:04:05 GMT", date);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
