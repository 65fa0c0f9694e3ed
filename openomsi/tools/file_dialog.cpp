#include "openomsi/tools/file_dialog.h"

#include <sstream>
#include <vector>

#include "common/utf8.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace norvale::openomsi {

namespace {

bool GraphicalSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const auto value = platform::EnvironmentValue(name);
        if (value && !Trim(*value).empty()) return true;
    }
    return false;
}

enum class ChooserOutcome { Chosen, Cancelled, Unavailable };

struct ChooserResult {
    ChooserOutcome outcome = ChooserOutcome::Unavailable;
    std::filesystem::path file;
};

// The chooser's output holds the path on its last line; toolkits may write
// warnings before it on the same stream.
std::optional<std::filesystem::path> LastExistingFile(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(lines, line)) {
        const std::string text = Trim(line);
        if (text.empty()) continue;
        const auto path = platform::PathFromUtf8(text);
        std::error_code error;
        if (path.is_absolute() && std::filesystem::is_regular_file(path, error)) found = path;
    }
    return found;
}

ChooserResult RunChooser(const std::filesystem::path& program, std::vector<std::string> arguments) {
    platform::ChildResult result;
    try {
        result = platform::RunChild({program, std::move(arguments), {}, false});
    } catch (const platform::PlatformError&) {
        return {};
    }
    // Both choosers answer 0 with a file and 1 when the user cancels; other
    // codes mean they could not show themselves.
    if (result.exitCode == 1) return {ChooserOutcome::Cancelled, {}};
    if (result.exitCode != 0) return {};
    if (auto file = LastExistingFile(result.output)) return {ChooserOutcome::Chosen, *file};
    return {ChooserOutcome::Cancelled, {}};
}

}  // namespace

std::optional<std::filesystem::path> FindInPath(const std::string& program) {
    const auto path = platform::EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::istringstream entries(*path);
    std::string entry;
    while (std::getline(entries, entry, platform::kIsWindows ? ';' : ':')) {
        if (entry.empty()) continue;
        const auto candidate = platform::PathFromUtf8(entry) / program;
        std::error_code error;
        const auto status = std::filesystem::status(candidate, error);
        if (!error && std::filesystem::is_regular_file(status) &&
            (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> DesktopFileDialog::OpenFile(const OpenFileRequest& request) {
    if (GraphicalSession()) {
        ChooserResult chosen;
        if (const auto zenity = FindInPath("zenity")) {
            chosen = RunChooser(*zenity, {"--file-selection", "--title=" + request.title,
                                          "--file-filter=" + request.filterLabel + " | " + request.filterPattern});
        }
        if (chosen.outcome == ChooserOutcome::Unavailable) {
            if (const auto kdialog = FindInPath("kdialog")) {
                const auto home = platform::EnvironmentValue("HOME").value_or("/");
                chosen = RunChooser(*kdialog, {"--title", request.title, "--getopenfilename", home,
                                               request.filterPattern + "|" + request.filterLabel});
            }
        }
        if (chosen.outcome == ChooserOutcome::Chosen) return chosen.file;
        if (chosen.outcome == ChooserOutcome::Cancelled) return std::nullopt;
    }

    console_.Line(request.title);
    for (;;) {
        const auto typed = console_.Ask("Chemin complet (ligne vide pour annuler)");
        if (!typed) return std::nullopt;
        std::string text = Trim(*typed);
        // Paths copied from a file manager often come quoted.
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
            text = text.substr(1, text.size() - 2);
        }
        if (text.empty()) return std::nullopt;
        const auto path = platform::PathFromUtf8(text);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return std::filesystem::absolute(path);
        console_.Line("Fichier introuvable : " + text);
    }
}

}  // namespace norvale::openomsi
