/*
 * Finds the user's standard folders, giving nothing when one cannot be determined. Local
 * application data and the profile come from environment variables, the Start menu and the desktop
 * from the shell, and the temporary folder, which also serves as the runtime folder, from the
 * system.
 */
#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "platform/environment.h"
#include "platform/path_text.h"

namespace norvale::platform {

namespace {

std::optional<std::filesystem::path> FromVariable(std::string_view name) {
    if (auto value = NonBlankEnvironmentValue(name)) return PathFromUtf8(*value);
    return std::nullopt;
}

std::optional<std::filesystem::path> ShellFolder(REFKNOWNFOLDERID id) {
    wchar_t* text = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &text);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && text != nullptr && *text != L'\0') folder = std::filesystem::path(text);
    // The text must be freed whether the call succeeded or not; freeing null does nothing.
    CoTaskMemFree(text);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> LocalAppData() { return FromVariable("LOCALAPPDATA"); }
std::optional<std::filesystem::path> UserProfile() { return FromVariable("USERPROFILE"); }

std::optional<std::filesystem::path> TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    std::wstring text(buffer, length);
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> StartMenuPrograms() { return ShellFolder(FOLDERID_Programs); }

std::optional<std::filesystem::path> Desktop() {
    std::optional<std::filesystem::path> desktop = ShellFolder(FOLDERID_Desktop);
    std::error_code error;
    // With the error argument, a failed check counts as no folder instead of throwing.
    if (!desktop || !std::filesystem::is_directory(*desktop, error)) return std::nullopt;
    return desktop;
}

std::optional<std::filesystem::path> RuntimeFolder() { return TempFolder(); }

}  // namespace norvale::platform
