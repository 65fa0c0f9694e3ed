/*
 * Lets the user pick a file in a desktop dialog and falls back to typing a path on the console
 * when the dialog neither returns a file nor is cancelled.
 */
#include "openomsi/tools/file_dialog.h"

#include <string>

#include "common/utf8.h"
#include "platform/path_text.h"

namespace norvale::openomsi {

std::optional<std::filesystem::path> DesktopFileDialog::OpenFile(const OpenFileRequest& request) {
    const auto shown = platform::ShowOpenFileDialog(request);
    if (shown.outcome == platform::FileDialogOutcome::Chosen) return shown.file;
    if (shown.outcome == platform::FileDialogOutcome::Cancelled) return std::nullopt;

    console_.Line(request.title);
    for (;;) {
        const auto typed = console_.Ask("Chemin complet (ligne vide pour annuler)");
        if (!typed) return std::nullopt;
        std::string text = Trim(*typed);
        // Paths copied from a file manager often come quoted.
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
            // Strips one matching pair. A lone quote is left alone by the size check, and a pair
            // with nothing inside becomes empty and cancels below.
            text = text.substr(1, text.size() - 2);
        }
        if (text.empty()) return std::nullopt;
        const auto path = platform::PathFromUtf8(text);
        // With an error code, a path that cannot be examined counts as not found instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return std::filesystem::absolute(path);
        console_.Line("Fichier introuvable : " + text);
    }
}

}  // namespace norvale::openomsi
