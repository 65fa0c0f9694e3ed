#pragma once

#include <windows.h>

#include <string>

namespace norvale::platform::test {

// Waits up to 30 s for a visible dialog of this process with this title and
// returns it. A dialog that never appears ends the process with code 99, so a
// test that shows real windows cannot hang.
HWND WaitForOwnDialog(const std::wstring& title, const char* caseName);

}  // namespace norvale::platform::test
