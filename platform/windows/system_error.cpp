/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into PlatformError
 * exceptions. The ThrowSystemError overloads for strings and paths end in the string_view one,
 * which builds the message from SystemErrorText and keeps the numeric code in the exception.
 */
#include "platform/windows/system_error.h"

#include <windows.h>

#include "platform/path_text.h"
#include "platform/platform_error.h"

namespace norvale::platform::windows {

// Measures first, then converts. The length is passed explicitly, so no terminator is needed and
// embedded NULs are kept. Empty input returns early because the API rejects a length of zero.
std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as there
    // are no arguments to fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Erreur système " + std::to_string(code);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return Narrow(text);
}

void ThrowSystemError(unsigned long code, std::string_view subject) {
    std::string message = SystemErrorText(code);
    if (!subject.empty()) {
        message += " : ";
        message += subject;
    }
    throw PlatformError(message, static_cast<long>(code));
}

void ThrowSystemError(unsigned long code, const std::string& subject) {
    ThrowSystemError(code, std::string_view(subject));
}

void ThrowSystemError(unsigned long code, const std::filesystem::path& path) {
    ThrowSystemError(code, PathToUtf8(path));
}

}  // namespace norvale::platform::windows
