#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

// One box of an unattended log (unattended_boxes.h), its fields unescaped.
struct LoggedBox {
    std::string caption;
    std::string text;
    std::string buttons;
    std::string icon;
    std::string answer;
};

// Reads one line as UnattendedBoxes::LogLine writes it. A field that is
// missing stays empty, so a malformed line shows up in the test's comparison.
LoggedBox ReadBoxLine(std::string_view line);

// Every box of the log, in order; a missing log has none. Carriage returns
// before the line ends (a log written on Windows) are ignored.
std::vector<LoggedBox> ReadBoxLog(const std::filesystem::path& log);

}  // namespace norvale::platform
