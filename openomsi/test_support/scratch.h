/*
 * Helpers for tests that touch the file system or the environment: two guards that undo their
 * effect in the destructor, and a pair of functions that read and write whole files byte for byte.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/guid.h"
#include "platform/environment.h"

namespace norvale::openomsi::testing {

// A private folder under the system's temporary folder, removed with its
// content when the test ends.
class ScratchFolder {
public:
    // The fresh GUID keeps tests that run at the same time out of each other's folders.
    ScratchFolder() : path_(std::filesystem::temp_directory_path() / ("norvale-openomsi-" + Guid::New().Compact())) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // The overload with an error code does not throw on a failed deletion, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the test's lifetime, then puts the old
// value back.
class ScopedEnvironment {
public:
    // name_ and old_ are initialised in the order of their declaration, so the old value is read
    // before the body replaces it.
    ScopedEnvironment(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(platform::EnvironmentValue(name_)) {
        platform::SetEnvironmentValue(name_, value);
    }
    ~ScopedEnvironment() { platform::SetEnvironmentValue(name_, old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened yields empty text, the same as an empty file.
inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::filesystem::path& file, std::string_view text) {
    // An ofstream does not create missing folders.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace norvale::openomsi::testing
