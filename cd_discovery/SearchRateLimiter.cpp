#include "cd_discovery/SearchRateLimiter.h"

#include <algorithm>
#include <functional>

namespace vrx_upnp {
namespace cd_discovery {

constexpr std::chrono::milliseconds SearchRateLimiter::kDuplicateWindow;
constexpr int SearchRateLimiter::kSourceBurst;
constexpr std::chrono::milliseconds SearchRateLimiter::kSourceInterval;
constexpr int SearchRateLimiter::kTotalBurst;
constexpr std::chrono::milliseconds SearchRateLimiter::kTotalInterval;
constexpr std::size_t SearchRateLimiter::kMaxSources;
constexpr std::size_t SearchRateLimiter::kMaxRecentPerSource;

bool SearchRateLimiter::Fits(Clock::time_point due, Clock::time_point now, int burst,
                             std::chrono::milliseconds interval) {
    // The bucket holds (due - now) / interval searches; one more fits while
    // that stays below the burst.
    return due - now <= (burst - 1) * interval;
}

SearchRateLimiter::Clock::time_point SearchRateLimiter::Add(Clock::time_point due,
                                                            Clock::time_point now,
                                                            std::chrono::milliseconds interval) {
    return std::max(due, now) + interval;
}

void SearchRateLimiter::ForgetIdle(Clock::time_point now) {
    for (auto it = sources_.begin(); it != sources_.end();) {
        const Source& source = it->second;
        const bool emptied = source.due <= now;
        const bool forgotten =
            source.recent.empty() || now - source.recent.back().at >= kDuplicateWindow;
        if (emptied && forgotten) {
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
}

SearchRateLimiter::Verdict SearchRateLimiter::Admit(const std::string& ip, int port,
                                                    const std::string& st, Clock::time_point now) {
    auto found = sources_.find(ip);
    if (found == sources_.end()) {
        if (sources_.size() >= kMaxSources) {
            ForgetIdle(now);
        }
        if (sources_.size() >= kMaxSources) {
            return kTooManySources;
        }
        // Not inserted yet: a refused search leaves no state behind.
    }
    const std::size_t key = std::hash<std::string>()(std::to_string(port) + " " + st);
    if (found != sources_.end()) {
        std::deque<Recent>& recent = found->second.recent;
        while (!recent.empty() && now - recent.front().at >= kDuplicateWindow) {
            recent.pop_front();
        }
        for (const Recent& r : recent) {
            if (r.key == key) {
                return kDuplicate;
            }
        }
        if (!Fits(found->second.due, now, kSourceBurst, kSourceInterval)) {
            return kSourceLimited;
        }
    }
    if (!Fits(total_due_, now, kTotalBurst, kTotalInterval)) {
        return kTotalLimited;
    }
    if (found == sources_.end()) {
        found = sources_.emplace(ip, Source{now, {}}).first;
    }
    Source& source = found->second;
    source.due = Add(source.due, now, kSourceInterval);
    if (source.recent.size() >= kMaxRecentPerSource) {
        source.recent.pop_front();
    }
    source.recent.push_back(Recent{key, now});
    total_due_ = Add(total_due_, now, kTotalInterval);
    return kAdmitted;
}

const char* SearchRateLimiter::VerdictText(Verdict verdict) {
    switch (verdict) {
        case kAdmitted:
            return "admitted";
        case kDuplicate:
            return "repeated within a second";
        case kSourceLimited:
            return "source over its rate";
        case kTotalLimited:
            return "over the total rate";
        case kTooManySources:
            return "too many sources";
    }
    return "unknown";
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
