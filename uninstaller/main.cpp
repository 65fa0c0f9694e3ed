// DESINSTALLER: removes Norvale for the current user. Started from the
// system's list of installed programs (the uninstall entry's command).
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

// A running Windows program cannot delete its own file: the uninstaller
// copies itself to the temporary folder and carries on from the copy, which
// is told the folder it came from (and checks it like any other).
bool HandOverToCopy(const std::filesystem::path& self) {
    const auto temp = norvale::platform::TempFolder();
    if (!temp) return false;
    const std::filesystem::path copy =
        *temp / ("Norvale-Desinstallation-" + norvale::Guid::New().Compact() + std::string(".exe"));
    std::error_code error;
    if (!std::filesystem::copy_file(self, copy, error) || error) return false;
    try {
        norvale::platform::StartDetached({copy,
                                          {std::string(kFromCopy), norvale::platform::PathToUtf8(self.parent_path())},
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
    if (arguments.size() == 2 && arguments[0] == kFromCopy) {
        context.programFolder = platform::PathFromUtf8(arguments[1]);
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
