#pragma once

#include <filesystem>
#include <optional>

#include "openomsi/tools/tool_console.h"
#include "platform/desktop.h"

namespace norvale::openomsi {

using platform::OpenFileRequest;

// Asks the user for one existing file; nothing when cancelled.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual std::optional<std::filesystem::path> OpenFile(const OpenFileRequest& request) = 0;
};

// The desktop's own chooser (the Windows Open dialog; zenity or kdialog on a
// Linux desktop); where none can be shown, the path is typed on the console,
// asked again until it names an existing file, and an empty line cancels.
class DesktopFileDialog final : public FileDialog {
public:
    explicit DesktopFileDialog(Console& console) : console_(console) {}
    std::optional<std::filesystem::path> OpenFile(const OpenFileRequest& request) override;

private:
    Console& console_;
};

}  // namespace norvale::openomsi
