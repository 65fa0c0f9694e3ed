#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform::test {

// platform_test_helper, built beside the test program.
std::filesystem::path HelperProgram();

// A fresh folder under the temporary folder, deleted with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or removes) an environment variable and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Polls the condition until it holds; false after a minute without. Only a
// guard against hanging: no test depends on how long anything takes.
bool WaitUntil(const std::function<bool()>& condition);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);
void WriteWholeFile(const std::filesystem::path& file, std::string_view content);
// Windows' C runtime writes "\r\n" for "\n" on text streams.
std::string WithoutCarriageReturns(std::string text);

// The pid written by the helper into its ready file ("<word> <pid>"), once the file exists.
std::optional<std::int64_t> WaitForReadyPid(const std::filesystem::path& readyFile, std::string* word = nullptr);

// Ends a process at once, as kill -9 or TerminateProcess does (per platform).
void KillProcess(std::int64_t pid);

// Kills the process when the test leaves, whatever way it leaves.
class KillAtExit {
public:
    explicit KillAtExit(std::int64_t pid) : pid_(pid) {}
    ~KillAtExit() {
        if (pid_ > 0) KillProcess(pid_);
    }
    KillAtExit(const KillAtExit&) = delete;
    KillAtExit& operator=(const KillAtExit&) = delete;

private:
    std::int64_t pid_;
};

}  // namespace norvale::platform::test
