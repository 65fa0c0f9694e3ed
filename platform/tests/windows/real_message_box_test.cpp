// MessageBoxW for real, once, under Xvfb: the ctest entry
// platform_real_message_box runs this with NORVALE_REAL_BOXES=1 through
// run-under-xvfb; everywhere else the test skips. A helper thread finds the
// box, checks its text and presses a button; if the box never appears the
// process ends, so nothing can hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/tests/windows/own_dialog.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {
namespace {

TEST(RealMessageBox, ShowsTheTextAndReturnsTheButtonPressed) {
    if (EnvironmentValue("NORVALE_REAL_BOXES").value_or("") != "1") {
        GTEST_SKIP() << "real boxes run under Xvfb only (ctest platform_real_message_box)";
    }
    const struct {
        const char* name;
        BoxRequest request;
        int button;
        BoxAnswer answer;
    } cases[] = {
        {"question, Yes",
         {"Installer Norvale Alpha 7.2.1 ? Fermez les anciennes versions et OMSI.", "Norvale - Alpha 7.2.1 (Cloud WPF)",
          BoxButtons::YesNo, BoxIcon::Question},
         IDYES,
         BoxAnswer::Yes},
        {"question, No",
         {"Supprimer Norvale V1.1 ? Les anciennes versions restent installées.", "Norvale", BoxButtons::YesNo,
          BoxIcon::Question},
         IDNO,
         BoxAnswer::No},
        {"launcher error",
         {"exit status 1\nImpossible d’ouvrir … •", "Norvale - Alpha 7.2.1", BoxButtons::Ok, BoxIcon::Error},
         IDOK,
         BoxAnswer::Ok},
        // A text holding a NUL cannot be converted: the box shows no text at all.
        {"text with a NUL",
         {std::string("avant\0apres", 11), "Norvale - Alpha 7.2.1", BoxButtons::Ok, BoxIcon::Error},
         IDOK,
         BoxAnswer::Ok},
    };
    auto boxes = NativeBoxes();
    for (const auto& c : cases) {
        std::wstring shownText;
        std::thread presser([&] {
            const HWND box = test::WaitForOwnDialog(windows::Widen(c.request.caption), c.name);
            wchar_t text[512] = {};
            // 0xFFFF: the static control that holds a message box's text.
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            shownText = text;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, c.button)));
        });
        const BoxAnswer answer = boxes->Show(c.request);
        presser.join();
        EXPECT_EQ(answer, c.answer) << c.name;
        // The box shows line breaks as CR LF.
        const bool hasNul = c.request.text.find('\0') != std::string::npos;
        std::wstring expected;
        for (wchar_t ch : hasNul ? std::wstring() : windows::Widen(c.request.text)) {
            if (ch == L'\n') expected += L'\r';
            expected += ch;
        }
        EXPECT_TRUE(shownText == expected || (!hasNul && shownText == windows::Widen(c.request.text)))
            << c.name << ": " << windows::Narrow(shownText);
    }
}

}  // namespace
}  // namespace norvale::platform
