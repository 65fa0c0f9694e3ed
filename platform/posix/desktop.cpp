/*
 * Shows a file dialog by running zenity or kdialog as a child process and reading the path it
 * prints. Each program is looked up in PATH, its exit code is turned into an outcome, and its
 * output is searched for the file. A chooser that cannot be started or shown gives way to the next
 * one, while a cancel is final.
 */
#include "platform/desktop.h"

#include <optional>
#include <sstream>
#include <vector>

#include "common/utf8.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace norvale::platform {

namespace {

std::optional<std::filesystem::path> FindInPath(const std::string& program) {
    const auto path = EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::istringstream entries(*path);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        // An empty PATH entry traditionally means the current folder; it is skipped, so
        // "/usr/bin::/bin" searches two folders.
        if (entry.empty()) continue;
        const auto candidate = PathFromUtf8(entry) / program;
        // With an error_code, a missing candidate just fails the test below instead of throwing
        // out of the search.
        std::error_code error;
        const auto status = std::filesystem::status(candidate, error);
        if (!error && std::filesystem::is_regular_file(status) &&
            (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The chooser's output holds the path on its last line; toolkits may write
// warnings before it on the same stream.
std::optional<std::filesystem::path> LastExistingFile(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(lines, line)) {
        const std::string text = Trim(line);
        if (text.empty()) continue;
        const auto path = PathFromUtf8(text);
        std::error_code error;
        // No break here: a later match overwrites an earlier one. Warning text is normally not an
        // absolute path, so it drops out before the file system is asked.
        if (path.is_absolute() && std::filesystem::is_regular_file(path, error)) found = path;
    }
    return found;
}

FileDialogResult RunChooser(const std::filesystem::path& program, std::vector<std::string> arguments) {
    ChildResult result;
    try {
        result = RunChild({program, std::move(arguments), {}, false});
    } catch (const PlatformError&) {
        // The default result stands for Unavailable, which makes the caller try the next chooser.
        return {};
    }
    // Both choosers answer 0 with a file and 1 when the user cancels; other
    // codes mean they could not show themselves.
    if (result.exitCode == 1) return {FileDialogOutcome::Cancelled, {}};
    if (result.exitCode != 0) return {};
    // Exit code 0 without an existing file counts as a cancel, so the user is not shown a second
    // dialog.
    if (auto file = LastExistingFile(result.output)) return {FileDialogOutcome::Chosen, *file};
    return {FileDialogOutcome::Cancelled, {}};
}

}  // namespace

bool HasGraphicalSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (NonBlankEnvironmentValue(name)) return true;
    }
    return false;
}

FileDialogResult ShowOpenFileDialog(const OpenFileRequest& request) {
    if (!HasGraphicalSession()) return {};
    FileDialogResult chosen;
    if (const auto zenity = FindInPath("zenity")) {
        // The two choosers want the filter in opposite order: for the label "Images" and the
        // pattern "*.png", zenity gets "Images | *.png" and kdialog "*.png|Images".
        chosen = RunChooser(*zenity, {"--file-selection", "--title=" + request.title,
                                      "--file-filter=" + request.filterLabel + " | " + request.filterPattern});
    }
    // True both when zenity was not found and when it failed to show itself.
    if (chosen.outcome == FileDialogOutcome::Unavailable) {
        if (const auto kdialog = FindInPath("kdialog")) {
            // The start folder is a positional argument ahead of the filter, so something must be
            // passed even without HOME.
            const auto home = EnvironmentValue("HOME").value_or("/");
            chosen = RunChooser(*kdialog, {"--title", request.title, "--getopenfilename", home,
                                           request.filterPattern + "|" + request.filterLabel});
        }
    }
    return chosen;
}

std::vector<std::filesystem::path> ReadyFixedDriveRoots() { return {}; }

bool EnableConsoleColours() { return true; }

}  // namespace norvale::platform
