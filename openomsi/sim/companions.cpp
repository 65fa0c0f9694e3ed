/*
 * Starts further copies of the running program and hands out their process ids by number. PidOf
 * launches a copy with a fresh file path, RunCompanion in that copy writes its own id there, and
 * PidOf polls until the id belongs to a process named openomsi. Ids found this way stay in pids_,
 * so a number keeps its process.
 */
#include "openomsi/sim/companions.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/guid.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace norvale::openomsi::sim {

namespace {

using namespace std::chrono_literals;

std::optional<std::int64_t> ReadPid(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::int64_t pid = 0;
    // A missing or empty file, or an id of 0 or less, gives no id, so PidOf tries again.
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

bool IsStandIn(std::int64_t pid) {
    const auto name = platform::ProcessImageName(pid);
    return name && LowerInvariant(*name) == "openomsi";
}

}  // namespace

Companions::Companions(std::filesystem::path self) : self_(std::move(self)) {}

std::int64_t Companions::PidOf(int process) {
    if (process == 0) return platform::CurrentProcessId();
    if (auto known = pids_.find(process); known != pids_.end()) return known->second;

    const auto temp = platform::TempFolder();
    if (!temp) throw std::runtime_error("Dossier temporaire introuvable.");
    const auto pidFile = *temp / ("openomsi-companion-" + Guid::New().Compact() + ".pid");
    platform::StartDetached(
        {self_, {"--companion", std::to_string(platform::CurrentProcessId()), pidFile.string()}, {}, true});
    // 100 tries with 50 ms pauses allow about five seconds for the copy to start.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const auto pid = ReadPid(pidFile); pid && IsStandIn(*pid)) {
            std::error_code ignored;
            // A failed removal does no harm to later starts, because each path contains a new
            // Guid.
            std::filesystem::remove(pidFile, ignored);
            pids_[process] = *pid;
            return *pid;
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("Processus compagnon " + std::to_string(process) + " non demarre.");
}

int RunCompanion(std::int64_t parent, const std::filesystem::path& pidFile) {
    try {
        platform::WriteFileAtomic(pidFile, std::to_string(platform::CurrentProcessId()));
    } catch (const platform::PlatformError&) {
        return 1;
    }
    while (IsStandIn(parent)) std::this_thread::sleep_for(500ms);
    return 0;
}

}  // namespace norvale::openomsi::sim
