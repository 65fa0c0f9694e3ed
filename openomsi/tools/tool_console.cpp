/*
 * Writes lines to one stream and reads answers from another, both borrowed from the caller; Line
 * and the prompt of Ask are flushed at once, so the user sees them before the tool waits.
 */
#include "openomsi/tools/tool_console.h"

#include <istream>
#include <ostream>

namespace norvale::openomsi {

void StreamConsole::Line(std::string_view text, Color color) {
    const char* start = "";
    switch (color) {
        case Color::Green:
            start = "\x1b[32m";
            break;
        case Color::Red:
            start = "\x1b[31m";
            break;
        case Color::Yellow:
            start = "\x1b[33m";
            break;
        case Color::Default:
            break;
    }
    // Without the Default test, an uncoloured line would still end with a reset sequence.
    if (color == Color::Default || !colours_) {
        out_ << text << '\n';
    } else {
        out_ << start << text << "\x1b[0m\n";
    }
    out_.flush();
}

std::optional<std::string> StreamConsole::Ask(std::string_view prompt) {
    out_ << prompt << ": ";
    out_.flush();
    std::string line;
    // An empty line is an answer, returned as "". Only an input with no characters left gives
    // nullopt.
    if (!std::getline(in_, line)) {
        out_ << '\n';
        return std::nullopt;
    }
    // A line typed on Windows, or piped from a CR LF file, ends with CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool IsYes(const std::optional<std::string>& answer) { return answer && (*answer == "O" || *answer == "o"); }

}  // namespace norvale::openomsi
