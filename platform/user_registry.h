#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::platform {

// The keys the system writes, relative to HKEY_CURRENT_USER.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kClientKey = "Software\\Norvale\\V11";

// String values under the current user's registry (HKEY_CURRENT_USER). Keys
// are written the Windows way ("Software\Microsoft\Windows\CurrentVersion\Run")
// and, like value names, compared without regard to letter case.
// On Linux the Run key, the Uninstall key and the client's own key map to
// freedesktop files:
//   kRunKey, value N          $XDG_CONFIG_HOME/autostart/N.desktop, the value in its Exec
//   kUninstallKey\K, value N  $XDG_DATA_HOME/applications/Norvale/K.desktop, key X-Norvale-N
//                             (DisplayName also gives Name, UninstallString gives Exec)
//   Software\Norvale\P, value N   $XDG_CONFIG_HOME/Norvale/P.ini, key N of [General]
// (XDG_CONFIG_HOME defaults to $HOME/.config, XDG_DATA_HOME to $HOME/.local/share.)
// Any other key, and deleting the whole Run or Uninstall key, throws
// PlatformError there. Failures throw PlatformError.
class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    // Nothing when the key or the value is missing. A value that is not a string
    // (Windows) reads as decimal digits (DWORD, QWORD) or lower-case hexadecimal
    // bytes (anything else), so "present and not empty" can still be tested.
    virtual std::optional<std::string> ReadString(std::string_view key, std::string_view name) = 0;
    // Creates the key when missing; replaces a value of the same name.
    virtual void WriteString(std::string_view key, std::string_view name, std::string_view value) = 0;
    // Several values of one key, in order. Where a key is one file (Linux), the
    // file is written once, so a reader sees all of them or none.
    using Values = std::vector<std::pair<std::string, std::string>>;
    virtual void WriteStrings(std::string_view key, const Values& values) {
        for (const auto& [name, value] : values) WriteString(key, name, value);
    }
    // No error when the value is missing.
    virtual void DeleteValue(std::string_view key, std::string_view name) = 0;
    // Deletes the key with everything below it; no error when missing.
    virtual void DeleteKey(std::string_view key) = 0;
};

UserRegistry& SystemRegistry();

}  // namespace norvale::platform
