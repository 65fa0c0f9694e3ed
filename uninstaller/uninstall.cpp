/*
 * Removes one user's installation after checking that the program sits in the expected root, that
 * no installation holds the shared lock, that the client is not running and that the user agrees.
 * A refusal is thrown as an exception and ends in one handler that shows its text and returns 1;
 * declining returns 0 with nothing removed. Once the user agrees, shortcuts and registry entries
 * are removed on a best-effort basis, while an exception from deleting the tree is reported.
 */
#include "uninstaller/uninstall.h"

#include <stdexcept>

#include "common/ascii.h"
#include "common/release.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/user_registry.h"

namespace norvale::uninstaller {

namespace {

constexpr std::string_view kCaption = "Norvale";

class UninstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full, normalised paths compared without regard to letter case, so
// "…/norvale/./Application-V1.1-Cloud" still names the install root.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const std::filesystem::path left = std::filesystem::weakly_canonical(std::filesystem::absolute(a), error);
    // A path that cannot be resolved counts as different, which leads to a refusal rather than a
    // deletion.
    if (error) return false;
    const std::filesystem::path right = std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
    if (error) return false;
    return AsciiEqualsIgnoreCase(platform::PathToUtf8(left), platform::PathToUtf8(right));
}

template <typename Step>
void IgnoringFailure(Step step) {
    try {
        step();
    } catch (...) {
        // What is already gone, or cannot be removed, is no reason to stop.
    }
}

void RemoveShortcut(const std::optional<std::filesystem::path>& folder) {
    // An empty folder would turn the joined path into a relative one, and the file would be looked
    // for in the current folder.
    if (!folder || folder->empty()) return;
    IgnoringFailure([&] { std::filesystem::remove(*folder / platform::kShortcutFileName); });
}

}  // namespace

std::optional<std::filesystem::path> ExpectedInstallRoot() {
    const auto local = platform::LocalAppData();
    if (!local) return std::nullopt;
    return *local / "Norvale" / "Application-V1.1-Cloud";
}

int RunUninstaller(const UninstallContext& context) {
    // Declared outside the try block so the handler can release it too.
    std::unique_ptr<platform::NamedMutex> lock;
    try {
        const std::filesystem::path root = context.programFolder.parent_path();
        const auto expected = ExpectedInstallRoot();
        // The test on expected must precede its dereference. For
        // …/Application-V1.1-Cloud/Programme the filename is Programme and the parent is compared
        // with the root; a trailing separator makes the filename empty and is refused.
        if (context.programFolder.filename() != "Programme" || !expected || !SameFolder(root, *expected)) {
            throw UninstallFailure("Dossier non reconnu.");
        }
        lock = platform::NamedMutex::TryAcquire(context.lockName);
        if (!lock) throw UninstallFailure("Une installation est déjà en cours.");
        if (context.processRunning("Norvale-V11")) {
            throw UninstallFailure("Fermez Alpha " + ReleaseName(context.buildNumber) + " avant de le désinstaller.");
        }
        const platform::BoxAnswer answer =
            context.boxes->Show({"Supprimer Norvale V1.1 ? Les anciennes versions restent installées.",
                                 std::string(kCaption), platform::BoxButtons::YesNo, platform::BoxIcon::Question});
        if (answer != platform::BoxAnswer::Yes) return 0;

        if (const auto programs = platform::StartMenuPrograms()) RemoveShortcut(*programs / "Norvale");
        RemoveShortcut(platform::Desktop());
        IgnoringFailure([&] { context.registry->DeleteValue(platform::kRunKey, "NorvaleV11"); });
        // No folder of the install root may stay this program's current folder.
        if (const auto temp = platform::TempFolder()) {
            IgnoringFailure([&] { std::filesystem::current_path(*temp); });
        }
        // The expected root itself: the folder found may be written another way.
        platform::DeleteTreeForced(*expected);
        // Comes after the tree: if that deletion throws, the uninstall entry survives, although
        // removal of the shortcuts and the Run value has already been tried.
        IgnoringFailure(
            [&] { context.registry->DeleteKey(std::string(platform::kUninstallKey) + "\\NorvaleV11Cloud"); });
        // Released before the box, so an installer need not wait until the user has closed it.
        lock.reset();
        context.boxes->Show(
            {"Aperçu désinstallé.", std::string(kCaption), platform::BoxButtons::Ok, platform::BoxIcon::None});
        return 0;
    } catch (const std::exception& failure) {
        lock.reset();
        context.boxes->Show(
            {failure.what(), std::string(kCaption), platform::BoxButtons::Ok, platform::BoxIcon::Error});
        return 1;
    }
}

}  // namespace norvale::uninstaller
