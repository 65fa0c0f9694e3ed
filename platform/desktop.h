#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the console tools need from the user's desktop: a file chooser, the
// drives worth searching and colours on the console.
namespace norvale::platform {

struct OpenFileRequest {
    std::string title;
    std::string filterLabel;    // "openOMSI (openomsi.exe)"
    std::string filterPattern;  // "openomsi.exe"
};

enum class FileDialogOutcome { Chosen, Cancelled, Unavailable };

struct FileDialogResult {
    FileDialogOutcome outcome = FileDialogOutcome::Unavailable;
    std::filesystem::path file;  // when Chosen: an existing file
};

// Asks for one existing file through the desktop's own chooser.
// Windows: the common Open dialog (one file, which must exist, the filter given).
// Linux: zenity, else kdialog, when a graphical session is there.
// Unavailable when no chooser could be shown: the caller asks another way.
FileDialogResult ShowOpenFileDialog(const OpenFileRequest& request);

// Whether windows can be shown: always on Windows; on Linux when an X11 or
// Wayland display is named.
bool HasGraphicalSession();

// The root folders of the fixed drives that are ready, in the system's drive
// order ("C:\", "D:\"). Linux has no drive letters: always empty there (the
// Wine prefixes that hold Windows programs are searched by their callers).
std::vector<std::filesystem::path> ReadyFixedDriveRoots();

// Prepares the standard output for ANSI colour sequences and tells whether to
// write them. Windows: switches on virtual-terminal processing of the console;
// false when the output is not a console or the console cannot take them, so
// redirected output stays plain. Linux: terminals and pipes take them as they
// are, always true.
bool EnableConsoleColours();

}  // namespace norvale::platform
