#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

// Is a process with this image name running (case ignored, no extension:
// "openomsi" finds openomsi.exe and a Wine/Proton openomsi.exe alike)?
// Windows: Toolhelp snapshot. Linux: /proc, the name being the base name of the
// process's executable without extension, for a Wine or Proton process the base
// name of its argv[0], and the kernel's `comm` when the executable cannot be
// read. Processes that have ended but are not yet reaped do not count.
bool ProcessExists(std::string_view imageName);
// Image name of a process id without extension, or nothing when no such process.
std::optional<std::string> ProcessImageName(std::int64_t pid);
std::int64_t CurrentProcessId();

// Waits until the process has ended (or was never there), at most the limit;
// true when it has ended. Windows: a SYNCHRONIZE handle; Linux: /proc, an
// ended process not yet reaped counting as ended.
bool WaitForProcessEnd(std::int64_t pid, std::chrono::milliseconds limit);
// Full path of this program's executable file.
std::filesystem::path CurrentExecutable();
// The program's arguments as UTF-8, without the program name. Windows ignores
// main's argv (ANSI code page) and parses the UTF-16 command line instead.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path workingFolder;  // empty: inherit
    bool hidden = true;                   // no window (Windows)
    // RunChild only. Zero: wait as long as it takes. Otherwise a child still
    // running after this long is killed (not its own children) and the result
    // says timedOut.
    std::chrono::milliseconds timeLimit{0};
    // RunChild only. Zero: keep the whole output; otherwise only its last
    // bytes, at most this many, are kept (memory stays bounded while reading).
    std::size_t keepLastOutputBytes = 0;
};

struct ChildResult {
    // Exit code; on Windows an exception code (>= 65536) is kept whole; on
    // Linux a child killed by signal N gives 128 + N, as a shell reports it.
    std::int64_t exitCode = 0;
    // stdout and stderr in the order they were written, one buffer.
    std::string output;
    // The time limit passed and the child was killed: exitCode is meaningless.
    bool timedOut = false;
};

// Starts the child with stdin from the null device and waits for it and for
// the end of its output. The environment is inherited. Windows: CreateProcessW
// (arguments joined by the standard quoting rules; hidden: CREATE_NO_WINDOW and
// SW_HIDE), only the child's three standard handles inherited. Linux:
// posix_spawn. Throws PlatformError when it cannot be started.
ChildResult RunChild(const ChildSpec& spec);

// Starts a program detached through the shell (update hand-over, wrappers) and
// does not wait. Windows: ShellExecuteExW (hidden: SW_HIDE, else SW_SHOWNORMAL).
// Linux: posix_spawn in a new session with the standard streams on /dev/null;
// a program file of the current user that lacks the owner's execute bit (a
// downloaded launcher) is made 0700 first. Throws PlatformError when it cannot
// be started, including when the shell gives back no process.
void StartDetached(const ChildSpec& spec);

}  // namespace norvale::platform
