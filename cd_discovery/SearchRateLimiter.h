#ifndef VRX_CD_DISCOVERY_SEARCHRATELIMITER_H
#define VRX_CD_DISCOVERY_SEARCHRATELIMITER_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace vrx_upnp {
namespace cd_discovery {

// Decides which searches get answers, so that a flood of small searches
// (from one address, or forged from many) cannot turn into a flood of
// larger answers: a search identical to one answered less than
// kDuplicateWindow ago (same address, port and ST) is answered once; each
// source address and all sources together pass at most a burst and then a
// steady rate (a leaky bucket per source and one in total). Keeps state for
// at most kMaxSources addresses. Pure: the caller passes the time; not
// thread-safe (the caller locks).
class SearchRateLimiter {
  public:
    typedef std::chrono::steady_clock Clock;

    static constexpr std::chrono::milliseconds kDuplicateWindow{1000};
    // Per source address: 10 at once, then one every 200 ms (5 a second).
    static constexpr int kSourceBurst = 10;
    static constexpr std::chrono::milliseconds kSourceInterval{200};
    // All sources: 40 at once, then one every 50 ms (20 a second).
    static constexpr int kTotalBurst = 40;
    static constexpr std::chrono::milliseconds kTotalInterval{50};
    // Addresses tracked at once. Reaching it forgets the idle ones; a new
    // address is refused only when none is idle, which the total rate
    // already prevents (it admits far fewer within a duplicate window).
    static constexpr std::size_t kMaxSources = 256;
    // Answered searches remembered per address for the duplicate check.
    static constexpr std::size_t kMaxRecentPerSource = 16;

    enum Verdict {
        kAdmitted = 0,
        kDuplicate = 1,
        kSourceLimited = 2,
        kTotalLimited = 3,
        kTooManySources = 4,
    };

    // Whether the search of `st` from `ip`:`port` arriving at `now` is to
    // be answered; an admitted one is counted.
    Verdict Admit(const std::string& ip, int port, const std::string& st, Clock::time_point now);

    // Addresses currently tracked.
    std::size_t TrackedSources() const { return sources_.size(); }

    static const char* VerdictText(Verdict verdict);

  private:
    struct Recent {
        std::size_t key;  // hash of port and ST: fixed size whatever ST holds
        Clock::time_point at;
    };
    struct Source {
        Clock::time_point due;  // leaky bucket: when it is empty again
        std::deque<Recent> recent;
    };

    // Whether a bucket emptying at `due` takes one more at `now`.
    static bool Fits(Clock::time_point due, Clock::time_point now, int burst,
                     std::chrono::milliseconds interval);
    static Clock::time_point Add(Clock::time_point due, Clock::time_point now,
                                 std::chrono::milliseconds interval);
    void ForgetIdle(Clock::time_point now);

    std::map<std::string, Source> sources_;
    Clock::time_point total_due_{};
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
