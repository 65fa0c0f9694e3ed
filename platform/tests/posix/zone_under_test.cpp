/*
 * Sets TZ through a ScopedEnvironment member and hands out MachineTimeZone() as the zone to test
 * with.
 */
#include "platform/tests/zone_under_test.h"

#include "platform/time_zone.h"
#include "test_support/scoped_environment.h"

namespace norvale::platform::test {

using test_support::ScopedEnvironment;

struct ZoneUnderTest::Impl {
    ScopedEnvironment tz;
};

// POSIX offsets count westward: "IST-5:30" is five and a half hours ahead of UTC.
ZoneUnderTest::ZoneUnderTest(KnownZone zone)
    : impl_(new Impl{ScopedEnvironment("TZ", zone == KnownZone::Paris ? "CET-1CEST,M3.5.0,M10.5.0/3" : "IST-5:30")}) {}

ZoneUnderTest::~ZoneUnderTest() = default;

const TimeZone& ZoneUnderTest::Zone() const { return MachineTimeZone(); }

}  // namespace norvale::platform::test
