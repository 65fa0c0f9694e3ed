/*
 * Finds a dialog of the test's own process by polling. WaitForOwnDialog lists the top-level
 * windows again and again through Visit, which stores the first match in a Search passed along as
 * the callback parameter.
 */
#include "platform/tests/windows/own_dialog.h"

#include <cstdio>

#include "test_support/wait.h"

namespace norvale::platform::test {

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[64] = {};
    wchar_t title[256] = {};
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, title, 256);
    // "#32770": the window class of dialogs, message boxes included.
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(className) == L"#32770" &&
        search->title == title) {
        search->found = window;
        // FALSE stops the enumeration. EnumWindows then returns FALSE as well, so the caller has
        // to look at found instead.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForOwnDialog(const std::wstring& title, const char* caseName) {
    Search search{title};
    const bool appeared = test_support::WaitUntil(
        [&] {
            EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        std::chrono::seconds(30));
    if (!appeared) {
        std::fprintf(stderr, "no dialog appeared for case '%s'\n", caseName);
        // TerminateProcess ends the process without flushing C streams, so the message is pushed
        // out first.
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 99);
    }
    return search.found;
}

}  // namespace norvale::platform::test
