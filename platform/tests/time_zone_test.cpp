// The machine's time zone through each platform's own conversion, under zones
// whose rules are known, daylight saving changes included.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/tests/zone_under_test.h"
#include "platform/time_zone.h"

namespace norvale::platform {
namespace {

using namespace std::chrono;
using test::KnownZone;
using test::ZoneUnderTest;

// sys_days is midnight UTC of the date; the clock parts are added to it.
system_clock::time_point Utc(year_month_day date, hours h, minutes m = minutes{0}, seconds s = seconds{0}) {
    return sys_days{date} + h + m + s;
}

// Paris is one hour ahead of UTC in winter and two in summer, and both changes of 2026 fall at
// 01:00 UTC. The rows sit one second before and exactly on them: in March 00:59:59 UTC reads
// 01:59:59, and 01:00:00 UTC reads 03:00:00.
TEST(MachineTimeZone, FollowsTheZoneRulesAcrossSummerTimeAndTheYearEnd) {
    const struct {
        const char* name;
        KnownZone zone;
        system_clock::time_point utc;
        const char* local;
        int weekday;
        // Counted from 0 as in std::tm: 15 July comes after the 181 days of January to June and 14
        // more, so 195.
        int dayOfYear;
    } cases[] = {
        {"winter", KnownZone::Paris, Utc(2026y / January / 15, 12h), "2026-01-15 13:00:00", 4, 14},
        {"summer", KnownZone::Paris, Utc(2026y / July / 15, 12h), "2026-07-15 14:00:00", 3, 195},
        {"last second of winter time", KnownZone::Paris, Utc(2026y / March / 29, 0h, 59min, 59s), "2026-03-29 01:59:59",
         0, 87},
        {"first second of summer time", KnownZone::Paris, Utc(2026y / March / 29, 1h), "2026-03-29 03:00:00", 0, 87},
        {"last second of summer time", KnownZone::Paris, Utc(2026y / October / 25, 0h, 59min, 59s),
         "2026-10-25 02:59:59", 0, 297},
        {"back to winter time", KnownZone::Paris, Utc(2026y / October / 25, 1h), "2026-10-25 02:00:00", 0, 297},
        {"new year", KnownZone::Paris, Utc(2026y / December / 31, 23h, 30min), "2027-01-01 00:30:00", 5, 0},
        {"half-hour zone, next day", KnownZone::Kolkata, Utc(2026y / January / 15, 20h), "2026-01-16 01:30:00", 5, 15},
    };
    for (const auto& c : cases) {
        const ZoneUnderTest zone(c.zone);
        // Almost a full second is added to show that fractions are cut off, not rounded up:
        // 00:59:59.999 UTC must still read 01:59:59.
        const std::tm local = zone.Zone().LocalTime(c.utc + milliseconds{999});
        EXPECT_EQ(FormatTime(local, "yyyy-MM-dd HH:mm:ss"), c.local) << c.name;
        EXPECT_EQ(local.tm_wday, c.weekday) << c.name;
        EXPECT_EQ(local.tm_yday, c.dayOfYear) << c.name;
    }
}

TEST(MachineTimeZone, IsAWholeNumberOfQuarterHoursFromUtc) {
    // std::tm holds whole seconds, so a fraction left in now would show up in the offset.
    const auto now = floor<seconds>(system_clock::now());
    const std::tm local = MachineTimeZone().LocalTime(now);
    // Reads the local fields as if they were UTC, so that subtracting now leaves the zone's
    // offset; tm_year counts from 1900 and tm_mon from 0.
    const sys_seconds wall = sys_days{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                                      day{static_cast<unsigned>(local.tm_mday)}} +
                             hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    const auto offset = wall - now;
    EXPECT_LE(abs(offset), hours{14});
    // An offset of 5:30, for example, is 19800 seconds, which is 22 quarter hours with nothing
    // left over.
    EXPECT_EQ(offset % minutes{15}, seconds{0});
}

}  // namespace
}  // namespace norvale::platform
