#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

namespace norvale::openomsi::sim {

// A scenario that changes the simulator's process id needs another live
// process named openomsi, as after a restart of the game. The stand-in starts
// copies of itself in companion mode; each writes its pid to a file and ends
// on its own once the stand-in is gone.
class Companions {
public:
    explicit Companions(std::filesystem::path self);
    // 0: this process; n: the n-th companion, started on first use.
    // Throws std::runtime_error when the companion does not come up.
    std::int64_t PidOf(int process);

private:
    std::filesystem::path self_;
    std::map<int, std::int64_t> pids_;
};

// Body of a companion: writes its pid, then lives as long as `parent` does.
int RunCompanion(std::int64_t parent, const std::filesystem::path& pidFile);

}  // namespace norvale::openomsi::sim
