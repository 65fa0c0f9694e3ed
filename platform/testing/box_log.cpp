/*
 * Reads a log of message boxes back into LoggedBox records, one JSON object per line. Fields are
 * found by text search, not by a full JSON parser, so a line must have the form "key":"value"
 * without blanks around the colon.
 */
#include "platform/testing/box_log.h"

#include <fstream>

#include "common/hex.h"
#include "common/utf8.h"

namespace norvale::platform {

namespace {

// The JSON string value of the key, unescaped; empty when the key is absent.
std::string FieldOf(std::string_view line, std::string_view key) {
    std::string opening = "\"";
    opening.append(key).append("\":\"");
    // Quotes inside a value are escaped, so a value that contains \"text\":\" does not match the
    // search for the text field.
    std::size_t at = line.find(opening);
    if (at == std::string_view::npos) return {};
    std::string value;
    for (at += opening.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\' || at + 1 >= line.size()) {
            value += line[at];
            continue;
        }
        const char escaped = line[++at];
        switch (escaped) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'u': {
                const auto bytes = FromHex(line.substr(at + 1, 4));
                if (bytes && bytes->size() == 2) {
                    AppendUtf8(value, static_cast<char32_t>((*bytes)[0] << 8 | (*bytes)[1]));
                    at += 4;
                } else {
                    AppendUtf8(value, U'\uFFFD');
                }
                break;
            }
            default:
                value += escaped;
        }
    }
    return value;
}

}  // namespace

LoggedBox ReadBoxLine(std::string_view line) {
    return {FieldOf(line, "caption"), FieldOf(line, "text"), FieldOf(line, "buttons"), FieldOf(line, "icon"),
            FieldOf(line, "answer")};
}

// A log that cannot be opened gives an empty list.
std::vector<LoggedBox> ReadBoxLog(const std::filesystem::path& log) {
    std::vector<LoggedBox> boxes;
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) boxes.push_back(ReadBoxLine(line));
    }
    return boxes;
}

}  // namespace norvale::platform
