// DESINSTALLER: removes Norvale for the current user. Started from the
// system's list of installed programs (the uninstall entry's command).
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/release.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/process.h"
#include "platform/user_registry.h"
#include "uninstaller/uninstall.h"

namespace {

constexpr std::string_view kFromCopy = "--depuis-copie";
constexpr std::string_view kCopyPrefix = "Norvale-Desinstallation-";
// The installed uninstaller that started this copy has nothing left to do; it
// is waited for only so that its file can be deleted, and never for long.
constexpr std::chrono::seconds kStarterExitLimit{10};

// A running Windows program cannot delete its own file, so each copy stays
// in the temporary folder when it ends; a later run removes those of earlier
// runs (a running one cannot be deleted and is left alone).
void RemoveEarlierCopies(const std::filesystem::path& self) {
    const auto temp = norvale::platform::TempFolder();
    if (!temp) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*temp, error)) {
        const std::string name = norvale::platform::PathToUtf8(entry.path().filename());
        if (name.rfind(kCopyPrefix, 0) != 0 || name.size() != kCopyPrefix.size() + 32 + 4 || entry.path() == self) {
            continue;
        }
        std::error_code busy;
        std::filesystem::remove(entry.path(), busy);
    }
}

// The uninstaller copies itself to the temporary folder and carries on from
// the copy, which is told the folder it came from (and checks it like any
// other) and the process to wait for before it deletes that folder.
bool HandOverToCopy(const std::filesystem::path& self) {
    const auto temp = norvale::platform::TempFolder();
    if (!temp) return false;
    const std::filesystem::path copy =
        *temp / (std::string(kCopyPrefix) + norvale::Guid::New().Compact() + std::string(".exe"));
    std::error_code error;
    if (!std::filesystem::copy_file(self, copy, error) || error) return false;
    try {
        norvale::platform::StartDetached({copy,
                                          {std::string(kFromCopy), norvale::platform::PathToUtf8(self.parent_path()),
                                           std::to_string(norvale::platform::CurrentProcessId())},
                                          copy.parent_path(),
                                          true});
        return true;
    } catch (...) {
        std::filesystem::remove(copy, error);
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvale;
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    const std::filesystem::path self = platform::CurrentExecutable();
    uninstaller::UninstallContext context;
    context.programFolder = self.parent_path();
    RemoveEarlierCopies(self);
    if (arguments.size() == 3 && arguments[0] == kFromCopy) {
        context.programFolder = platform::PathFromUtf8(arguments[1]);
        std::int64_t starter = 0;
        const auto parsed = std::from_chars(arguments[2].data(), arguments[2].data() + arguments[2].size(), starter);
        if (parsed.ec == std::errc() && starter > 0) platform::WaitForProcessEnd(starter, kStarterExitLimit);
    } else if (platform::kIsWindows && HandOverToCopy(self)) {
        return 0;
    }
    const auto boxes = platform::SystemBoxes();
    context.boxes = boxes.get();
    context.registry = &platform::SystemRegistry();
    context.processRunning = [](std::string_view name) { return platform::ProcessExists(name); };
    context.buildNumber = kBuildNumber;
    return uninstaller::RunUninstaller(context);
}
