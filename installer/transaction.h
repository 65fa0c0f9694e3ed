#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace norvale::platform {
class MessageBoxes;
class UserRegistry;
}  // namespace norvale::platform

namespace norvale::installer {

// What the installer carries: the payload archive and the manifest of its entries.
struct Payload {
    std::string_view archive;
    std::string_view manifest;
};

struct InstallerContext {
    bool update = false;  // "-MiseAJour": started by the update checker
    int buildNumber = 0;  // this release; an installed build at or above it is refused
    Payload payload;
    platform::MessageBoxes* boxes = nullptr;
    platform::UserRegistry* registry = nullptr;
    // Is a process of this image name (no extension, case ignored) running?
    std::function<bool(std::string_view)> processRunning;
    std::string lockName = "Local\\NorvaleV11Install";
    // Update mode waits this many times this long for the client to close.
    int clientWaits = 60;
    std::chrono::milliseconds clientWaitStep{1000};
    // A client that hangs must not hold the lock for ever.
    std::chrono::milliseconds selfTestLimit{120000};
    std::chrono::milliseconds shortcutsLimit{30000};
    // Only the install benchmark turns it off, to time the rest on its own.
    bool selfTest = true;
    // Called as each step of the transaction (4 to 24) begins, and at the
    // points inside steps below.
    std::function<void(int step)> stepReached;
};

// Points inside steps, reported like steps: half the payload extracted; in a
// rollback, the failed version renamed aside, then the previous one back.
inline constexpr int kPointExtracting = 130;
inline constexpr int kPointRollbackAside = 901;
inline constexpr int kPointRollbackRestored = 902;

// The whole transaction; returns the exit code: 0 installed, updated or
// declined; 1 after a failure, once its box has been answered.
int RunInstaller(const InstallerContext& context);

// "Norvale - Alpha 7.2.1 (Cloud WPF)": the caption of every box.
std::string InstallerTitle(int buildNumber);

// %LOCALAPPDATA%/Norvale/Application-V1.1-Cloud, or nothing when unknown.
std::filesystem::path InstallRoot(const std::filesystem::path& localAppData);

// The four processes that must not run while the client is replaced.
inline constexpr std::string_view kBlockingProcesses[] = {"Norvale-V11", "Norvale-Alpha71", "openomsi", "Omsi"};

}  // namespace norvale::installer
