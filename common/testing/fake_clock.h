#pragma once

#include <mutex>

#include "common/clock.h"

namespace norvale {

// Time stands still until Sleep or Advance moves it; Sleep returns at once.
// For tests and benchmarks only (norvale::common_testing).
class FakeClock final : public Clock {
public:
    explicit FakeClock(WallTime start = WallTime{std::chrono::seconds{1'800'000'000}});

    WallTime Now() const override;
    MonoTime Monotonic() const override;
    void Sleep(Duration d) override { Advance(d); }

    void Advance(Duration d);
    // Moves the wall clock only (a clock correction); monotonic time is unaffected.
    void SetWall(WallTime t);
    Duration Elapsed() const;

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_{};
    Duration slept_{};
};

}  // namespace norvale
