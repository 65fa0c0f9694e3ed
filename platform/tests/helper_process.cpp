/*
 * Locates the helper program next to the running test executable and polls the file through which
 * a helper reports its pid.
 */
#include "platform/tests/helper_process.h"

#include <sstream>

#include "platform/platform_constants.h"
#include "platform/process.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::platform::test {

std::filesystem::path HelperProgram() {
    return CurrentExecutable().parent_path() / ("platform_test_helper" + std::string(kExecutableSuffix));
}

std::optional<std::int64_t> WaitForReadyPid(const std::filesystem::path& readyFile, std::string* word) {
    std::optional<std::string> text;
    // An existing but empty file does not count as ready, since its content may still be on the
    // way.
    if (!test_support::WaitUntil(
            [&] { return (text = test_support::ReadWholeFile(readyFile)).has_value() && !text->empty(); })) {
        return std::nullopt;
    }
    std::istringstream in(*text);
    std::string first;
    // A text with no number after the word gives pid 0, which KillAtExit leaves alone.
    std::int64_t pid = 0;
    in >> first >> pid;
    if (word != nullptr) *word = first;
    return pid;
}

}  // namespace norvale::platform::test
