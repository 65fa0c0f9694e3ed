#pragma once

#include <string_view>

#include "common/culture.h"
#include "common/utf8.h"

namespace norvale {

// openOMSI names the simulator's process in the telemetry field `pid`, as a
// JSON number or as a text. The engine and the telemetry check read it one
// way: a value that is empty or reads as the number 0 ("0", " 0 ", "0.0", the
// number 0) names no process, and its sample counts as one without `pid`.
// pidText is the value as text: a string as it is, a number in decimal.
inline bool NamesNoProcess(std::string_view pidText) {
    if (pidText.empty()) return true;
    const auto number = Culture::Invariant().ParseDouble(Trim(pidText));
    return number && *number == 0;
}

}  // namespace norvale
