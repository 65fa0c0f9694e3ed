#include "platform/windows/time_zone.h"

#include "platform/time_zone.h"

namespace norvale::platform {

namespace windows {

std::tm LocalTimeIn(const TIME_ZONE_INFORMATION* rules, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const std::tm utc = UtcTime(t);
    SYSTEMTIME universal{};
    universal.wYear = static_cast<WORD>(utc.tm_year + 1900);
    universal.wMonth = static_cast<WORD>(utc.tm_mon + 1);
    universal.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    universal.wDay = static_cast<WORD>(utc.tm_mday);
    universal.wHour = static_cast<WORD>(utc.tm_hour);
    universal.wMinute = static_cast<WORD>(utc.tm_min);
    universal.wSecond = static_cast<WORD>(utc.tm_sec);
    SYSTEMTIME local{};
    // Fails only for years Windows cannot represent (before 1601): the UTC
    // fields are the closest honest answer.
    if (utc.tm_year + 1900 < 1601 || !SystemTimeToTzSpecificLocalTime(rules, &universal, &local)) return utc;
    // The local fields read as if they were UTC give every derived field
    // (weekday, day of the year) the way UtcTime computes them.
    const sys_seconds wall = sys_days{year{local.wYear} / month{local.wMonth} / day{local.wDay}} + hours{local.wHour} +
                             minutes{local.wMinute} + seconds{local.wSecond};
    std::tm out = UtcTime(wall);
    out.tm_isdst = -1;
    return out;
}

}  // namespace windows

namespace {

class SystemZone final : public TimeZone {
public:
    std::tm LocalTime(std::chrono::system_clock::time_point t) const override {
        return windows::LocalTimeIn(nullptr, t);
    }
};

}  // namespace

const TimeZone& MachineTimeZone() {
    static const SystemZone zone;
    return zone;
}

}  // namespace norvale::platform
