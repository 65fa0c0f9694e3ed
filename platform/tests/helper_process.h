#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace norvale::platform::test {

// platform_test_helper, built beside the test program: the second process of
// the tests that need one.
std::filesystem::path HelperProgram();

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
