/*
 * Checks that the fake clock moves only when told to, and that the real clock agrees with the
 * standard library's clocks. The fake-clock tests compare exact values; the real-clock test has to
 * allow for time passing between two reads.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include "common/testing/fake_clock.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleepAdvancesWallAndMonotonicTimeInstantly) {
    FakeClock clock(Clock::WallTime{std::chrono::seconds{1'700'000'000}});
    const auto mono0 = clock.Monotonic();
    const auto realStart = std::chrono::steady_clock::now();

    clock.Sleep(10s);
    clock.Sleep(2500ms);

    // Real time is measured to prove that 12.5 fake seconds did not block the test.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
    EXPECT_EQ(clock.Monotonic() - mono0, 12500ms);
    EXPECT_EQ(clock.UnixSeconds(), 1'700'000'012);  // fraction dropped
    EXPECT_DOUBLE_EQ(clock.UnixSecondsExact(), 1'700'000'012.5);
    EXPECT_EQ(clock.Elapsed(), 12500ms);
}

TEST(FakeClock, WallCorrectionLeavesMonotonicTimeAlone) {
    FakeClock clock;
    clock.Advance(3s);
    const auto mono = clock.Monotonic();
    // Five seconds after the epoch is far before the default start, so this is a large backward
    // correction.
    clock.SetWall(Clock::WallTime{std::chrono::seconds{5}});
    EXPECT_EQ(clock.UnixSeconds(), 5);
    EXPECT_EQ(clock.Monotonic(), mono);
}

TEST(RealClock, UnixSecondsFollowsSystemClock) {
    auto& clock = RealClock::Instance();
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto read = clock.UnixSeconds();
    EXPECT_GE(read, before);
    // The second may turn between the two reads, hence the margin of one.
    EXPECT_LE(read, before + 1);
    const auto m0 = clock.Monotonic();
    clock.Sleep(20ms);
    EXPECT_GE(clock.Monotonic() - m0, 20ms);
}

}  // namespace
}  // namespace norvale
