#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Kept free of <windows.h>: the adapters include it, their callers do not.
namespace norvale::platform::windows {

// UTF-8 <-> UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// FormatMessageW text of a Win32 (or Winsock) error in the user's language,
// as UTF-8, without the final period and line break.
std::string SystemErrorText(unsigned long code);
// PlatformError "<system text> : <subject>".
[[noreturn]] void ThrowSystemError(unsigned long code, std::string_view subject);
[[noreturn]] void ThrowSystemError(unsigned long code, const std::string& subject);
[[noreturn]] void ThrowSystemError(unsigned long code, const std::filesystem::path& path);

}  // namespace norvale::platform::windows
