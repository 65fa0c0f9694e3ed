#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

// Is a process with this image name running (case ignored, no extension:
// "openomsi" finds openomsi.exe and a Wine/Proton openomsi.exe alike)?
bool ProcessExists(std::string_view imageName);
// Image name of a process id without extension, or nothing when no such process.
std::optional<std::string> ProcessImageName(std::int64_t pid);
std::int64_t CurrentProcessId();

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path workingFolder;  // empty: inherit
    bool hidden = true;                   // no window (Windows)
};

struct ChildResult {
    // Exit code; on Windows an exception code (>= 65536) is kept whole.
    std::int64_t exitCode = 0;
    // stdout and stderr in the order they were written, one buffer.
    std::string output;
};

// Starts the child with stdin from the null device and waits for it and for
// the end of its output. Throws PlatformError when it cannot be started.
ChildResult RunChild(const ChildSpec& spec);

// Starts a program detached through the shell (update hand-over, wrappers);
// on Linux a downloaded program is made executable (0700) first. Throws
// PlatformError when it cannot be started.
void StartDetached(const ChildSpec& spec);

}  // namespace norvale::platform
