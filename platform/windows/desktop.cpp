#include "platform/desktop.h"

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>

#include <cwchar>
#include <vector>

#include "platform/windows/system_error.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace norvale::platform {

bool HasGraphicalSession() { return true; }

FileDialogResult ShowOpenFileDialog(const OpenFileRequest& request) {
    // The explorer-style dialog hosts shell objects, which want a
    // single-threaded apartment; a thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    std::wstring filter = windows::Widen(request.filterLabel);
    filter.push_back(L'\0');
    filter += windows::Widen(request.filterPattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring title = windows::Widen(request.title);
    std::vector<wchar_t> file(32768, L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetConsoleWindow();
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    const BOOL chosen = GetOpenFileNameW(&dialog);
    // Zero after a refusal means the user closed the dialog; anything else is
    // a dialog that could not be shown.
    const DWORD failure = chosen ? 0 : CommDlgExtendedError();
    if (SUCCEEDED(com)) CoUninitialize();

    if (chosen) return {FileDialogOutcome::Chosen, std::filesystem::path(std::wstring(file.data()))};
    if (failure == 0) return {FileDialogOutcome::Cancelled, {}};
    return {};
}

std::vector<std::filesystem::path> ReadyFixedDriveRoots() {
    std::vector<wchar_t> buffer(1024, L'\0');
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size() - 1), buffer.data());
    if (length == 0 || length >= buffer.size()) return {};

    std::vector<std::filesystem::path> roots;
    // An empty card reader or a sleeping network drive must not pop up the
    // system's "insert a disk" box while we merely look.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    for (const wchar_t* root = buffer.data(); *root != L'\0'; root += std::wcslen(root) + 1) {
        if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
        if (GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) roots.emplace_back(root);
    }
    SetThreadErrorMode(previousMode, nullptr);
    return roots;
}

bool EnableConsoleColours() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;  // a file or a pipe
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace norvale::platform
