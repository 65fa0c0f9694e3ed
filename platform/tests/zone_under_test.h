#pragma once

#include <memory>

#include "common/culture.h"

namespace norvale::platform::test {

// Zones whose rules the tests know: Paris (UTC+1, summer time from the last
// Sunday of March at 01:00 UTC to the last Sunday of October at 01:00 UTC)
// and Kolkata (UTC+5:30 all year).
enum class KnownZone { Paris, Kolkata };

// The platform's own conversion set to a known zone: on Linux the TZ variable
// holds the zone's rule while this object lives; on Windows the zone's
// TIME_ZONE_INFORMATION goes to the same conversion the machine zone uses.
class ZoneUnderTest {
public:
    explicit ZoneUnderTest(KnownZone zone);
    ~ZoneUnderTest();
    ZoneUnderTest(const ZoneUnderTest&) = delete;
    ZoneUnderTest& operator=(const ZoneUnderTest&) = delete;

    const TimeZone& Zone() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::platform::test
