/*
 * Reads, sets and removes environment variables of the process, converting between narrow and wide
 * text.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/windows/system_error.h"

namespace norvale::platform {

std::optional<std::string> EnvironmentValue(std::string_view name) {
    const std::wstring key = windows::Widen(name);
    std::wstring value(64, L'\0');
    while (true) {
        // Length 0 means either an empty or a missing variable; only the last error tells them
        // apart, so an older one must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return windows::Narrow(value);
        }
        // The buffer was too small: length now counts the terminator too, and the loop reads again
        // because the value may have grown meanwhile.
        value.resize(length);
    }
}

void SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring key = windows::Widen(name);
    const std::wstring text = value ? windows::Widen(*value) : std::wstring();
    // Without a value, null is passed, which removes the variable.
    if (!SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr)) {
        windows::ThrowSystemError(GetLastError(), name);
    }
}

}  // namespace norvale::platform
