#pragma once

// Only for the Windows adapters and their tests: it brings <windows.h>.
#include <windows.h>

#include <chrono>
#include <ctime>

namespace norvale::platform::windows {

// The wall-clock time of a UTC instant in the zone described by rules, or in
// the system's zone when rules is null (the current year's rules, as Windows
// applies them). tm_isdst is -1: Windows does not say which rule applied.
std::tm LocalTimeIn(const TIME_ZONE_INFORMATION* rules, std::chrono::system_clock::time_point t);

}  // namespace norvale::platform::windows
