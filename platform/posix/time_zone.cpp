#include "platform/time_zone.h"

#include <time.h>

#include <chrono>

namespace norvale::platform {

namespace {

class CLibraryZone final : public TimeZone {
public:
    std::tm LocalTime(std::chrono::system_clock::time_point t) const override {
        const std::time_t raw = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
        // localtime_r, unlike localtime, need not look at TZ again by itself.
        tzset();
        std::tm out{};
        // Only an instant beyond the C library's years fails: its UTC fields
        // are the closest honest answer.
        if (localtime_r(&raw, &out) == nullptr) return UtcTime(t);
        return out;
    }
};

}  // namespace

const TimeZone& MachineTimeZone() {
    static const CLibraryZone zone;
    return zone;
}

}  // namespace norvale::platform
