#include "dms_streaming/SessionIdleTimer.h"

#include <chrono>

namespace mediasharedevice {
namespace dms_streaming {

SessionIdleTimer::SessionIdleTimer(std::function<void()> expire) : expire_(std::move(expire)) {}

SessionIdleTimer::~SessionIdleTimer() {
    Cancel();
}

void SessionIdleTimer::Restart(int limit_ms) {
    if (limit_ms < 0) {
        limit_ms = 0;
    }
    const IdleSweep::Clock::time_point deadline =
        IdleSweep::Clock::now() + std::chrono::milliseconds(limit_ms);
    IdleSweep& sweep = IdleSweep::Instance();
    if (entry_ && sweep.Move(entry_, deadline)) {
        return;
    }
    // Not watched (first use, after a Cancel or an expiry): a fresh entry,
    // so that an expiry still on its way belongs to the old one.
    entry_ = std::make_shared<IdleSweep::Entry>(expire_);
    if (!sweep.Watch(entry_, deadline)) {
        entry_.reset();
    }
}

void SessionIdleTimer::Cancel() {
    if (entry_) {
        IdleSweep::Instance().Cancel(entry_);
        entry_.reset();
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
