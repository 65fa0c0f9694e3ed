#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// The process environment as UTF-8 text (Windows reads its UTF-16 block, so
// values outside the ANSI code page survive). Nothing when the variable is unset;
// an empty value is returned as it is.
std::optional<std::string> EnvironmentValue(std::string_view name);

// The value when it holds more than white space, else nothing: how every
// folder variable is read ("LOCALAPPDATA introuvable" covers all three cases).
std::optional<std::string> NonBlankEnvironmentValue(std::string_view name);

// Sets (or, given nothing, removes) a variable of this process; children started
// afterwards inherit it. Not safe while other threads read the environment: for
// program start-up and tests.
void SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value);

}  // namespace norvale::platform
