// The installer with the seams its end-to-end tests need, read from the
// environment; the product's installer has none of them.
//   NORVALE_TEST_PAYLOAD_ARCHIVE / _MANIFEST  files used instead of the payload carried
//   NORVALE_TEST_BUILD_NUMBER                 the build this installer installs
//   NORVALE_TEST_PROCESS_PREFIX               processes are looked for under this prefix
//                                             ("t42-openomsi"), so tests running side by
//                                             side, and the real programs, do not meet
//   NORVALE_TEST_STOP_AT_STEP, _STEP_MARKER   at that step: write the marker, then wait to be killed
//   NORVALE_TEST_CLIENT_WAIT_MS, NORVALE_TEST_SELFTEST_LIMIT_MS
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/release.h"
#include "installer/program.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/whole_files.h"

namespace norvale::embedded {
std::string_view PayloadArchive();
std::string_view PayloadManifest();
}  // namespace norvale::embedded

namespace {

using norvale::platform::EnvironmentValue;

std::optional<long> Number(const char* name) {
    const auto text = EnvironmentValue(name);
    if (!text || text->empty()) return std::nullopt;
    return std::stol(*text);
}

std::string FileOrEmbedded(const char* variable, std::string_view embedded) {
    const auto file = EnvironmentValue(variable);
    if (!file || file->empty()) return std::string(embedded);
    return norvale::test_support::ReadWholeFile(norvale::platform::PathFromUtf8(*file)).value_or("");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvale;
    const std::string archive = FileOrEmbedded("NORVALE_TEST_PAYLOAD_ARCHIVE", embedded::PayloadArchive());
    const std::string manifest = FileOrEmbedded("NORVALE_TEST_PAYLOAD_MANIFEST", embedded::PayloadManifest());
    installer::InstallerContext context;
    context.buildNumber = static_cast<int>(Number("NORVALE_TEST_BUILD_NUMBER").value_or(kBuildNumber));
    context.payload = {archive, manifest};
    const std::string prefix = EnvironmentValue("NORVALE_TEST_PROCESS_PREFIX").value_or("");
    context.processRunning = [prefix](std::string_view name) {
        return platform::ProcessExists(prefix + std::string(name));
    };
    if (const auto wait = Number("NORVALE_TEST_CLIENT_WAIT_MS"))
        context.clientWaitStep = std::chrono::milliseconds(*wait);
    if (const auto limit = Number("NORVALE_TEST_SELFTEST_LIMIT_MS")) {
        context.selfTestLimit = std::chrono::milliseconds(*limit);
    }
    if (const auto stop = Number("NORVALE_TEST_STOP_AT_STEP")) {
        const std::string marker = EnvironmentValue("NORVALE_TEST_STEP_MARKER").value_or("");
        context.stepReached = [stop = *stop, marker](int step) {
            if (step != stop) return;
            platform::WriteFileAtomic(platform::PathFromUtf8(marker), std::to_string(step));
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        };
    }
    return installer::RunInstallerProgram(platform::CommandLineArguments(argc, argv), context);
}
