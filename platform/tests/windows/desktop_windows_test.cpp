// The desktop adapters on Windows. The Open dialog is shown for real only
// under Xvfb (ctest platform_real_message_box, NORVALE_REAL_BOXES=1): a
// helper thread finds it by its title, reads its filter, types a file name
// and presses a button; if the dialog never appears the process ends, so
// nothing can hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/tests/windows/own_dialog.h"
#include "platform/windows/system_error.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::platform {
namespace {

TEST(FixedDriveRootsWindows, ListTheSystemDriveAsALetterRootInDriveOrder) {
    const auto roots = ReadyFixedDriveRoots();
    ASSERT_FALSE(roots.empty());
    EXPECT_NE(std::find(roots.begin(), roots.end(), std::filesystem::path(L"C:\\")), roots.end());
    for (const auto& root : roots) {
        const std::wstring text = root.wstring();
        ASSERT_EQ(text.size(), 3u) << root.string();
        EXPECT_TRUE(text[0] >= L'A' && text[0] <= L'Z' && text.substr(1) == L":\\") << root.string();
        EXPECT_EQ(GetDriveTypeW(text.c_str()), static_cast<UINT>(DRIVE_FIXED)) << root.string();
    }
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
}

// Swaps the standard output for another handle while a test runs.
class StandardOutputSwap {
public:
    explicit StandardOutputSwap(HANDLE replacement) : previous_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, replacement);
    }
    ~StandardOutputSwap() { SetStdHandle(STD_OUTPUT_HANDLE, previous_); }
    StandardOutputSwap(const StandardOutputSwap&) = delete;
    StandardOutputSwap& operator=(const StandardOutputSwap&) = delete;

private:
    HANDLE previous_;
};

TEST(ConsoleColoursWindows, RedirectedOutputStaysPlain) {
    test_support::ScratchFolder scratch;
    const auto file = scratch.Path() / "sortie.txt";
    const HANDLE redirected = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
    {
        StandardOutputSwap swap(redirected);
        EXPECT_FALSE(EnableConsoleColours()) << "a file is not a console";
    }
    CloseHandle(redirected);
}

// Wine gives a console its modes only when it can show it: under Xvfb.
TEST(RealConsole, TakesColourSequencesOnceSwitchedOn) {
    if (EnvironmentValue("NORVALE_REAL_BOXES").value_or("") != "1") {
        GTEST_SKIP() << "a real console runs under Xvfb only (ctest platform_real_message_box)";
    }
    // A console of this process's own, as a double-clicked wrapper has.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << windows::SystemErrorText(GetLastError());
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    ASSERT_TRUE(GetConsoleMode(console, &before)) << windows::SystemErrorText(GetLastError());

    SetConsoleMode(console, before & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    {
        StandardOutputSwap swap(console);
        EXPECT_TRUE(EnableConsoleColours());
        DWORD after = 0;
        ASSERT_TRUE(GetConsoleMode(console, &after));
        EXPECT_NE(after & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u) << "virtual-terminal processing is switched on";
        EXPECT_NE(after & ENABLE_PROCESSED_OUTPUT, 0u) << "the other modes are kept";
    }
    SetConsoleMode(console, before);
    CloseHandle(console);
    FreeConsole();
}

// Control identifiers of the Open dialog's template: the file-type list and
// the file-name box (a combo box in the explorer style, an edit otherwise).
constexpr int kFileTypeList = 0x470;
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;

TEST(RealFileDialog, ReturnsTheChosenFileOrNothingWhenCancelled) {
    if (EnvironmentValue("NORVALE_REAL_BOXES").value_or("") != "1") {
        GTEST_SKIP() << "real dialogs run under Xvfb only (ctest platform_real_message_box)";
    }
    test_support::ScratchFolder scratch;
    const auto game = scratch.Path() / L"Jeux é" / L"openomsi.exe";
    std::filesystem::create_directories(game.parent_path());
    test_support::WriteWholeFile(game, "MZ");
    const OpenFileRequest request{"Selectionnez openomsi.exe (pas omsi-hub.exe)", "openOMSI (openomsi.exe)",
                                  "openomsi.exe"};
    const struct {
        const char* name;
        int button;
        FileDialogOutcome outcome;
    } cases[] = {{"chosen", IDOK, FileDialogOutcome::Chosen}, {"cancelled", IDCANCEL, FileDialogOutcome::Cancelled}};
    for (const auto& c : cases) {
        std::wstring filterShown;
        std::thread presser([&] {
            const HWND dialog = test::WaitForOwnDialog(windows::Widen(request.title), c.name);
            Sleep(300);  // let the dialog finish filling its controls
            wchar_t text[256] = {};
            GetDlgItemTextW(dialog, kFileTypeList, text, 256);
            filterShown = text;
            const int nameBox = GetDlgItem(dialog, kFileNameCombo) != nullptr ? kFileNameCombo : kFileNameEdit;
            SetDlgItemTextW(dialog, nameBox, game.c_str());
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, c.button)));
        });
        const FileDialogResult result = ShowOpenFileDialog(request);
        presser.join();
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(filterShown, L"openOMSI (openomsi.exe)") << c.name;
        if (c.outcome == FileDialogOutcome::Chosen) {
            std::error_code error;
            EXPECT_TRUE(std::filesystem::equivalent(result.file, game, error))
                << windows::Narrow(result.file.wstring());
        } else {
            EXPECT_TRUE(result.file.empty());
        }
    }
}

}  // namespace
}  // namespace norvale::platform
