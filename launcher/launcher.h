#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::launcher {

struct LauncherContext {
    std::vector<std::string> arguments;  // without the program name
    std::string_view installer;          // the installer program's bytes, written out unchanged
    platform::MessageBoxes* boxes = nullptr;
    int buildNumber = 0;
};

// The whole run: private temporary folder, the installer written into it and
// run hidden, its result, the folder removed, then at most one error box.
// Returns the exit code: the installer's own 0 or 1, and 1 for every failure
// of the launcher itself or of an installer that ended any other way.
int RunLauncher(const LauncherContext& context);

// "exit status 3" below 65536; "0xc0000005" from there on (exception codes).
std::string ExitStatusText(std::int64_t code);

// The text a box can show: a NUL becomes U+FFFD (a NUL would end the text
// there), bytes that are not UTF-8 too.
std::string BoxText(std::string_view text);

// Only the installer's last output is kept and shown, so a flood of output
// neither exhausts memory nor makes a box nobody can read.
inline constexpr std::size_t kKeptOutputBytes = std::size_t{64} * 1024;

}  // namespace norvale::launcher
