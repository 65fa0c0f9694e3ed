#pragma once

#include "common/culture.h"

namespace norvale::platform {

// The time zone the machine is set to, daylight saving time included, read
// again on every conversion so a zone changed while a program runs applies.
// Windows: the system's zone (SystemTimeToTzSpecificLocalTime; the TZ
// variable of the C runtime plays no part). Linux: the C library's zone, TZ
// when it is set, else /etc/localtime.
const TimeZone& MachineTimeZone();

}  // namespace norvale::platform
