/*
 * Keeps a settable wall time, a monotonic time and a running total of advanced time behind one
 * mutex, so that a test can move time from one thread while another reads it.
 */
#include "common/testing/fake_clock.h"

namespace norvale {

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
    // Zero and negative durations are dropped, which keeps monotonic time from running backwards.
    if (d <= Duration::zero()) return;
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    // Direct Advance calls count here too, not just Sleep.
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
