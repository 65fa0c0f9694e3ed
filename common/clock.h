#pragma once

#include <chrono>
#include <cstdint>

namespace norvale {

// Every wait and every time reading of the logic goes through a Clock, so a
// whole engine run (2 s passes, 10 s reports, 30 s freshness) can be tested
// in milliseconds with FakeClock (common/testing).
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using MonoTime = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    virtual WallTime Now() const = 0;        // UTC wall time
    virtual MonoTime Monotonic() const = 0;  // for elapsed times; never goes back
    virtual void Sleep(Duration d) = 0;

    // Unix time in whole seconds, fraction dropped.
    std::int64_t UnixSeconds() const;
    double UnixSecondsExact() const;
};

class RealClock final : public Clock {
public:
    WallTime Now() const override { return std::chrono::system_clock::now(); }
    MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
    void Sleep(Duration d) override;

    static RealClock& Instance();
};

}  // namespace norvale
