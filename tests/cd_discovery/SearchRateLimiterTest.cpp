/*
 * Drives the limiter with made-up times instead of sleeping, so each outcome follows from the
 * address, port, ST and time handed to Admit. A search can be refused as a repeat, by its source's
 * allowance or by the allowance shared by all sources. The tests vary one of these at a time,
 * using fresh ports where a repeat would hide the other limits. The last test checks that the
 * number of remembered sources stays bounded.
 */
#include "cd_discovery/SearchRateLimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace cdd = vrx_upnp::cd_discovery;

namespace {

using Limiter = cdd::SearchRateLimiter;
using std::chrono::milliseconds;

// The tests compute their times from this one point, so none of them depends on how fast the
// machine runs.
const Limiter::Clock::time_point kStart = Limiter::Clock::time_point() + std::chrono::hours(1);

// `count` searches from `ip`, each with its own port so none repeats.
int AdmitMany(Limiter& limiter, const std::string& ip, int count, Limiter::Clock::time_point at,
              int firstPort = 1000) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) {
        // Any kind of refusal counts the same here. The calls share one time, so nothing is
        // refilled between them.
        if (limiter.Admit(ip, firstPort + i, "ssdp:all", at) == Limiter::kAdmitted) {
            ++admitted;
        }
    }
    return admitted;
}

TEST(SearchRateLimiterTest, RepeatedSearchIsAnsweredOncePerWindow) {
    Limiter limiter;
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.2", 5000, "ssdp:all", kStart));
    const milliseconds justInside = Limiter::kDuplicateWindow - milliseconds(1);
    EXPECT_EQ(Limiter::kDuplicate, limiter.Admit("10.77.0.2", 5000, "ssdp:all", kStart));
    EXPECT_EQ(Limiter::kDuplicate,
              limiter.Admit("10.77.0.2", 5000, "ssdp:all", kStart + justInside));
    // Another ST, port or address is another search.
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.2", 5000, "upnp:rootdevice", kStart));
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.2", 5001, "ssdp:all", kStart));
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.3", 5000, "ssdp:all", kStart));
    // The window is counted from the admitted search: the refused repeat one millisecond earlier
    // did not extend it, and its end is already outside.
    EXPECT_EQ(Limiter::kAdmitted,
              limiter.Admit("10.77.0.2", 5000, "ssdp:all", kStart + Limiter::kDuplicateWindow));
}

TEST(SearchRateLimiterTest, OneSourcePassesItsBurstThenItsRate) {
    Limiter limiter;
    EXPECT_EQ(Limiter::kSourceBurst,
              AdmitMany(limiter, "10.77.0.2", Limiter::kSourceBurst + 5, kStart));
    EXPECT_EQ(Limiter::kSourceLimited, limiter.Admit("10.77.0.2", 1, "x", kStart));
    const Limiter::Clock::time_point soon = kStart + Limiter::kSourceInterval - milliseconds(1);
    // This search was refused before, yet the answer is again the source limit and not a
    // duplicate: refused searches are not remembered as answered.
    EXPECT_EQ(Limiter::kSourceLimited, limiter.Admit("10.77.0.2", 1, "x", soon));
    const Limiter::Clock::time_point next = kStart + Limiter::kSourceInterval;
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.2", 1, "x", next));
    // One interval earns one search, which the line above used. Port 2 makes this a new search, so
    // the refusal comes from the rate.
    EXPECT_EQ(Limiter::kSourceLimited, limiter.Admit("10.77.0.2", 2, "x", next));
    // Other sources are not held back by it.
    EXPECT_EQ(Limiter::kAdmitted, limiter.Admit("10.77.0.3", 1, "x", next));
    // A full second later the source has five more.
    EXPECT_EQ(5, AdmitMany(limiter, "10.77.0.2", 10, next + std::chrono::seconds(1), 3000));
}

TEST(SearchRateLimiterTest, AllSourcesTogetherPassTheTotalBurstThenTheTotalRate) {
    Limiter limiter;
    int admitted = 0;
    for (int source = 0; source < 20; ++source) {
        // Thirteen sources take 39 places and the fourteenth takes the rest, which is why 14 are
        // tracked below. The remaining sources get nothing.
        admitted += AdmitMany(limiter, "10.77.1." + std::to_string(source), 3, kStart);
    }
    EXPECT_EQ(Limiter::kTotalBurst, admitted);
    EXPECT_EQ(Limiter::kTotalLimited, limiter.Admit("10.77.2.1", 1, "x", kStart));
    // A refused search leaves no state behind.
    EXPECT_EQ(14u, limiter.TrackedSources());
    const Limiter::Clock::time_point soon = kStart + Limiter::kTotalInterval - milliseconds(1);
    EXPECT_EQ(Limiter::kTotalLimited, limiter.Admit("10.77.2.1", 1, "x", soon));
    EXPECT_EQ(Limiter::kAdmitted,
              limiter.Admit("10.77.2.1", 1, "x", kStart + Limiter::kTotalInterval));
    // One second gives twenty more, across sources.
    admitted = 0;
    // The search just admitted used up the first interval's place, so exactly one second of refill
    // is left to count.
    const Limiter::Clock::time_point later =
        kStart + Limiter::kTotalInterval + std::chrono::seconds(1);
    for (int source = 0; source < 30; ++source) {
        admitted += AdmitMany(limiter, "10.77.3." + std::to_string(source), 1, later);
    }
    EXPECT_EQ(20, admitted);
}

TEST(SearchRateLimiterTest, ManyForgedSourcesKeepBoundedState) {
    Limiter limiter;
    const int kSources = 5000;
    int admitted = 0;
    for (int i = 0; i < kSources; ++i) {
        // Gives 5000 different addresses: i = 1234 becomes 10.4.234.1.
        const std::string ip =
            "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        if (limiter.Admit(ip, 1, "ssdp:all", kStart + milliseconds(i)) == Limiter::kAdmitted) {
            ++admitted;
        }
        // Checked after each search, so a peak in the middle of the run would show too.
        ASSERT_LE(limiter.TrackedSources(), Limiter::kMaxSources);
    }
    // Only the total rate let them through: its burst, then one per interval.
    EXPECT_EQ(Limiter::kTotalBurst + (kSources - 1) / Limiter::kTotalInterval.count(), admitted);
    // Idle sources were forgotten to make room: a new one is still taken.
    EXPECT_EQ(Limiter::kAdmitted,
              limiter.Admit("10.99.0.1", 1, "ssdp:all", kStart + std::chrono::seconds(10)));
}

}  // namespace
