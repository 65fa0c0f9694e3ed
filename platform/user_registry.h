#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// String values under the current user's registry (HKEY_CURRENT_USER). Keys
// are written the Windows way ("Software\Microsoft\Windows\CurrentVersion\Run").
// On Linux the Run key, the Uninstall key and the client's own key map to
// freedesktop files (autostart entries, a .desktop entry, an ini file).
// Failures throw PlatformError.
class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    virtual std::optional<std::string> ReadString(std::string_view key, std::string_view name) = 0;
    virtual void WriteString(std::string_view key, std::string_view name, std::string_view value) = 0;
    // No error when the value is missing.
    virtual void DeleteValue(std::string_view key, std::string_view name) = 0;
    // Deletes the key with everything below it; no error when missing.
    virtual void DeleteKey(std::string_view key) = 0;
};

UserRegistry& SystemRegistry();

}  // namespace norvale::platform
