#include <windows.h>

#include "platform/message_box.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

class Win32MessageBoxes final : public MessageBoxes {
public:
    BoxAnswer Show(const BoxRequest& request) override {
        // Loaded by name when a box is shown: the launcher then starts without
        // user32 among its imports.
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        if (user32 == nullptr) return BoxAnswer::Cancel;
        // Through void(*)(): the one cast of a FARPROC that GCC accepts silently.
        const auto show =
            reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
        int result = 0;
        if (show != nullptr) {
            UINT style = request.buttons == BoxButtons::YesNo ? MB_YESNO : MB_OK;
            switch (request.icon) {
                case BoxIcon::Question:
                    style |= MB_ICONQUESTION;
                    break;
                case BoxIcon::Error:
                    style |= MB_ICONERROR;
                    break;
                case BoxIcon::Warning:
                    style |= MB_ICONWARNING;
                    break;
                case BoxIcon::None:
                    break;
            }
            // A text holding a NUL cannot be passed whole: the box shows no text
            // rather than a cut one.
            const bool textUsable = request.text.find('\0') == std::string::npos;
            const std::wstring text = textUsable ? windows::Widen(request.text) : std::wstring();
            const std::wstring caption = windows::Widen(request.caption);
            result = show(nullptr, textUsable ? text.c_str() : nullptr, caption.c_str(), style);
        }
        FreeLibrary(user32);
        switch (result) {
            case IDOK:
                return BoxAnswer::Ok;
            case IDYES:
                return BoxAnswer::Yes;
            case IDNO:
                return BoxAnswer::No;
            default:
                return BoxAnswer::Cancel;
        }
    }
};

}  // namespace

std::unique_ptr<MessageBoxes> NativeBoxes() { return std::make_unique<Win32MessageBoxes>(); }

}  // namespace norvale::platform
