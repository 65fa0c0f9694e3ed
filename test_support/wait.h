#pragma once

#include <chrono>
#include <functional>

namespace norvale::test_support {

// How long a test waits for what should happen almost at once (a process
// ending, a file appearing): only a guard against hanging, never a measure.
inline constexpr std::chrono::seconds kPatience{60};

// Polls the condition every 10 ms until it holds or the limit has passed;
// returns its last answer, so a condition met at the very end still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

}  // namespace norvale::test_support
