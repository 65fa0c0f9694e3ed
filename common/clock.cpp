#include "common/clock.h"

#include <thread>

namespace norvale {

std::int64_t Clock::UnixSeconds() const {
    return std::chrono::floor<std::chrono::seconds>(Now().time_since_epoch()).count();
}

double Clock::UnixSecondsExact() const { return std::chrono::duration<double>(Now().time_since_epoch()).count(); }

void RealClock::Sleep(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

RealClock& RealClock::Instance() {
    static RealClock clock;
    return clock;
}

FakeClock::FakeClock(WallTime start) : wall_(start) {}

Clock::WallTime FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::MonoTime FakeClock::Monotonic() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void FakeClock::Advance(Duration d) {
    if (d <= Duration::zero()) return;
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    slept_ += d;
}

void FakeClock::SetWall(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

Clock::Duration FakeClock::Elapsed() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace norvale
