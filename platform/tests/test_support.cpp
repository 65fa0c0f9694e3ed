/*
 * Gives the platform tests temporary folders, temporary environment changes, file access and
 * bounded waiting. The two scoped types do their work in the constructor and undo it in the
 * destructor, so a test cleans up even when it stops early. WaitForReadyPid joins the other
 * helpers: it polls ReadWholeFile through WaitUntil until a word and a pid have been written.
 */
#include "platform/tests/test_support.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/guid.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/platform_constants.h"
#include "platform/process.h"

namespace norvale::platform::test {

std::filesystem::path HelperProgram() {
    return CurrentExecutable().parent_path() / ("platform_test_helper" + std::string(kExecutableSuffix));
}

ScratchFolder::ScratchFolder() {
    // The GUID keeps the folders of tests running side by side apart; the standard temporary path
    // steps in when TempFolder gives none.
    path_ =
        TempFolder().value_or(std::filesystem::temp_directory_path()) / ("norvale-platform-" + Guid::New().Compact());
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    try {
        DeleteTreeForced(path_);
    } catch (const std::exception&) {
        // A scratch folder left behind must not fail the test that used it.
    }
}

// Members are initialised in declaration order, so the old value is read under the moved-in name
// before the body overwrites it.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(EnvironmentValue(name_)) {
    SetEnvironmentValue(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentValue(name_, previous_); }

bool WaitUntil(const std::function<bool()>& condition) {
    // 6000 pauses of 10 ms make 60 seconds, plus the time the condition itself takes.
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::filesystem::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::optional<std::int64_t> WaitForReadyPid(const std::filesystem::path& readyFile, std::string* word) {
    std::optional<std::string> text;
    // A file that exists but is still empty counts as not ready, since the writer may have created
    // it before filling it.
    if (!WaitUntil([&] { return (text = ReadWholeFile(readyFile)).has_value() && !text->empty(); })) {
        return std::nullopt;
    }
    std::istringstream in(*text);
    std::string first;
    std::int64_t pid = 0;
    in >> first >> pid;
    if (word != nullptr) *word = first;
    return pid;
}

}  // namespace norvale::platform::test
