#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "openomsi/tools/tool_console.h"

namespace norvale::openomsi {

struct OpenFileRequest {
    std::string title;
    std::string filterLabel;    // "openOMSI (openomsi.exe)"
    std::string filterPattern;  // "openomsi.exe"
};

// Asks the user for one existing file; nothing when cancelled.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual std::optional<std::filesystem::path> OpenFile(const OpenFileRequest& request) = 0;
};

// The desktop's file chooser (zenity, else kdialog) when a graphical session
// is there; otherwise the path is typed on the console, asked again until it
// names an existing file, and an empty line cancels.
class DesktopFileDialog final : public FileDialog {
public:
    explicit DesktopFileDialog(Console& console) : console_(console) {}
    std::optional<std::filesystem::path> OpenFile(const OpenFileRequest& request) override;

private:
    Console& console_;
};

// Full path of a program found in PATH, or nothing.
std::optional<std::filesystem::path> FindInPath(const std::string& program);

}  // namespace norvale::openomsi
