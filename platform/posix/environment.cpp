/*
 * Reads and changes the process environment; names are copied into a std::string first because a
 * string_view need not end in a null character.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

#include "platform/posix/system_error.h"

namespace norvale::platform {

std::optional<std::string> EnvironmentValue(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// No value removes the variable, whereas an empty string keeps it set but empty. An existing value
// is overwritten.
void SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    const int result = value ? setenv(key.c_str(), value->c_str(), 1) : unsetenv(key.c_str());
    if (result != 0) posix::ThrowErrno(errno, key);
}

}  // namespace norvale::platform
