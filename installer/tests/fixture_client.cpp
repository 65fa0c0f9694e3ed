// A small stand-in for the client, shipped in the tests' payloads. What it does
// in each mode comes from the environment the installer passes down:
//   NORVALE_FIXTURE_LOG        file that gets one line per start: the mode
//   NORVALE_FIXTURE_CHECK_UI   ok (default) | fail (writes ERREUR-V11.txt) | crash | hang
//   NORVALE_FIXTURE_SHORTCUTS  ok (default: the Start-menu shortcut, its description
//                              naming the build of the folder it runs from) | fail
//   NORVALE_FIXTURE_SPAWN      a program started (detached, argument --sleep) during --check-ui
//   NORVALE_FIXTURE_HOLD_MS    with shortcuts "fail": before failing, a detached copy of
//                              this program holds Programme/note.txt of its folder that
//                              long, open as the C runtime opens files (without the
//                              share-delete right: Windows refuses to delete it meanwhile)
// With the single argument --sleep it waits until killed (a process to find by name).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/process.h"
#include "platform/shortcut.h"

namespace {

std::string Setting(const char* name, const char* fallback) {
    return norvale::platform::EnvironmentValue(name).value_or(fallback);
}

void Log(const std::string& line) {
    const auto log = norvale::platform::EnvironmentValue("NORVALE_FIXTURE_LOG");
    if (log && !log->empty()) norvale::platform::AppendToFile(norvale::platform::PathFromUtf8(*log), line + "\n");
}

[[noreturn]] void SleepForEver() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvale;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--sleep") SleepForEver();
    if (mode == "--hold" && argc == 4) {
        std::ifstream held(argv[2], std::ios::binary);
        platform::WriteFileAtomic(std::string(argv[2]) + ".held", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        return held ? 0 : 1;
    }
    Log(mode.empty() ? "open" : mode);
    if (mode == "--check-ui") {
        const std::string behaviour = Setting("NORVALE_FIXTURE_CHECK_UI", "ok");
        if (const auto spawn = platform::EnvironmentValue("NORVALE_FIXTURE_SPAWN"); spawn && !spawn->empty()) {
            platform::StartDetached({platform::PathFromUtf8(*spawn), {"--sleep"}, {}, true});
        }
        if (behaviour == "fail") {
            platform::WriteFileAtomic("ERREUR-V11.txt", "Autotest : vue cassée");
            return 1;
        }
        if (behaviour == "crash") std::abort();
        if (behaviour == "hang") SleepForEver();
        return 0;
    }
    if (mode == "--shortcuts") {
        const auto folder = platform::CurrentExecutable().parent_path();
        if (Setting("NORVALE_FIXTURE_SHORTCUTS", "ok") != "ok") {
            const std::string hold = Setting("NORVALE_FIXTURE_HOLD_MS", "");
            if (!hold.empty()) {
                const auto file = folder / "Programme" / "note.txt";
                // Its working folder outside the tree: a process whose current
                // folder lies in a folder keeps that folder from being renamed.
                platform::StartDetached({platform::CurrentExecutable(),
                                         {"--hold", platform::PathToUtf8(file), hold},
                                         platform::TempFolder().value_or(folder.root_path()),
                                         true});
                auto ready = file;
                ready += ".held";
                while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return 1;
        }
        const auto programs = platform::StartMenuPrograms();
        if (!programs) return 1;
        std::filesystem::create_directories(*programs / "Norvale");
        platform::LinkSpec link;
        link.link = *programs / "Norvale" / std::string(platform::kShortcutFileName);
        link.target = platform::CurrentExecutable();
        link.workingFolder = folder;
        link.description = "build " + platform::ReadFileIfPresent(folder / "version-build.txt").value_or("?");
        platform::MakeLink(link);
        return 0;
    }
    return 0;
}
