// install_bench: how much the transaction costs over merely unpacking.
//   install  the installer's transaction over the real payload, self-test off,
//            in a scratch home (lock, staging, verification, swap, registration)
//   extract  libzip extracting the same archive into the same disk
//   selftest the shipped client's --check-ui, alone
// Each is run a few times; the best time counts. Target: install ≤ 1.3 × extract.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "installer/transaction.h"
#include "payload/archive/payload_archive.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/process.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// prepare(i), untimed, readies run i; when it cannot, the runs end there.
double BestSeconds(int runs, const std::function<void(int)>& run, const std::function<bool(int)>& prepare = {}) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        if (prepare && !prepare(i)) break;
        const auto start = Clock::now();
        run(i);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    using namespace norvale;
    const std::filesystem::path payloadDir = NORVALE_PAYLOAD_DIR;
    const std::string archive = test_support::ReadWholeFile(payloadDir / "payload.zip").value_or("");
    const std::string manifest = test_support::ReadWholeFile(payloadDir / "payload.manifest").value_or("");
    if (archive.empty() || manifest.empty()) {
        std::fprintf(stderr, "install_bench: no payload in %s\n", platform::PathToUtf8(payloadDir).c_str());
        return 1;
    }
    test_support::ScratchFolder scratch("install-bench");
    std::filesystem::create_directories(scratch / "run");
    std::filesystem::permissions(scratch / "run", std::filesystem::perms::owner_all);
    const int runs = 3;

    platform::WriteFileAtomic(scratch / "payload.zip", archive);
    const double extract = BestSeconds(runs, [&](int i) {
        payload::ExtractArchive(scratch / "payload.zip", scratch / ("extract-" + std::to_string(i)) / "app");
    });

    bool installed = true;
    std::string steps;
    // Each run installs for a new user where the home decides (Linux); where
    // the system's own folder does (Windows), the last run's is removed first.
    const auto fresh = [&](int i) {
        std::filesystem::create_directories(scratch / ("home-" + std::to_string(i)));
        test_support::ScopedEnvironment homeVariable("HOME", (scratch / ("home-" + std::to_string(i))).string());
        test_support::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        if (const auto local = platform::LocalAppData()) {
            // Windows keeps a folder that is some process's working folder.
            // (Under Wine, the shell's menu builder started by a shortcut's
            // save used to be one: scripts/wine-run turns it off.)
            std::filesystem::current_path(scratch.Path());
            try {
                platform::DeleteTreeForced(installer::InstallRoot(*local));
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "install_bench: run %d: the previous installation could not be removed: %s\n", i,
                             failure.what());
                return false;
            }
        }
        return true;
    };
    const double install = BestSeconds(
        runs,
        [&](int i) {
            const auto home = scratch / ("home-" + std::to_string(i));
            std::filesystem::create_directories(home);
            test_support::ScopedEnvironment homeVariable("HOME", home.string());
            test_support::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
            test_support::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
            test_support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", (scratch / "run").string());
            test_support::ScopedEnvironment offscreen("QT_QPA_PLATFORM", std::string("offscreen"));
            platform::FakeMessageBoxes boxes;
            boxes.QueueAnswer(platform::BoxAnswer::Yes);
            installer::InstallerContext context;
            context.buildNumber = 70201;
            context.payload = {archive, manifest};
            context.boxes = &boxes;
            context.registry = &platform::SystemRegistry();
            context.processRunning = [](std::string_view) { return false; };
            context.selfTest = false;
            std::vector<std::pair<int, Clock::time_point>> marks;
            context.stepReached = [&marks](int step) { marks.emplace_back(step, Clock::now()); };
            installed = installer::RunInstaller(context) == 0 && installed;
            marks.emplace_back(25, Clock::now());
            // Where the time goes, step by step, in the first run.
            if (i == 0) {
                steps.clear();
                for (std::size_t m = 0; m + 1 < marks.size(); ++m) {
                    steps += " " + std::to_string(marks[m].first) + ":" +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(marks[m + 1].second -
                                                                                                  marks[m].second)
                                                .count());
                }
            }
        },
        fresh);
    if (!installed) {
        std::fprintf(stderr, "install_bench: an installation failed\n");
        return 1;
    }

    const auto app = scratch / "extract-0" / "app";
    payload::VerifyTree(app, payload::ParseManifest(manifest));
    const double selfTest = BestSeconds(runs, [&](int) {
        platform::RunChild({app / std::string(platform::kClientExecutable), {"--check-ui"}, app, true});
    });

    std::printf("extract  %8.3f s  (libzip alone, %zu bytes of archive)\n", extract, archive.size());
    std::printf("install  %8.3f s  (the transaction without the self-test)\n", install);
    std::printf("steps    %s  (step:milliseconds, first run)\n", steps.c_str());
    std::printf("ratio    %8.2f    (install / extract; target <= 1.30)\n", install / extract);
    std::printf("selftest %8.3f s  (the client's --check-ui)\n", selfTest);
    return 0;
}
