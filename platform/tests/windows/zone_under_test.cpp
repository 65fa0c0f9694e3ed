#include "platform/tests/zone_under_test.h"

#include "platform/windows/time_zone.h"

namespace norvale::platform::test {

namespace {

// Day-in-month form: wYear 0, wDay 5 is the last such weekday of the month;
// the hour is the local time at which the change happens.
SYSTEMTIME LastSunday(WORD month, WORD hour) {
    SYSTEMTIME at{};
    at.wMonth = month;
    at.wDayOfWeek = 0;
    at.wDay = 5;
    at.wHour = hour;
    return at;
}

TIME_ZONE_INFORMATION Rules(KnownZone zone) {
    TIME_ZONE_INFORMATION rules{};
    if (zone == KnownZone::Paris) {
        rules.Bias = -60;
        rules.StandardDate = LastSunday(10, 3);
        rules.DaylightDate = LastSunday(3, 2);
        rules.DaylightBias = -60;
    } else {
        rules.Bias = -330;
    }
    return rules;
}

}  // namespace

// The zone itself, outside the anonymous namespace: the class that owns it is not in one.
struct ZoneUnderTest::Impl final : TimeZone {
    explicit Impl(const TIME_ZONE_INFORMATION& zoneRules) : rules(zoneRules) {}
    std::tm LocalTime(std::chrono::system_clock::time_point t) const override {
        return windows::LocalTimeIn(&rules, t);
    }
    TIME_ZONE_INFORMATION rules;
};

ZoneUnderTest::ZoneUnderTest(KnownZone zone) : impl_(new Impl(Rules(zone))) {}

ZoneUnderTest::~ZoneUnderTest() = default;

const TimeZone& ZoneUnderTest::Zone() const { return *impl_; }

}  // namespace norvale::platform::test
