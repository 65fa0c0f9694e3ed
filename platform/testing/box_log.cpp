#include "platform/testing/box_log.h"

#include <fstream>
#include <sstream>

#include "common/utf8.h"

namespace norvale::platform {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The JSON string value of the key, unescaped; empty when the key is absent.
std::string FieldOf(std::string_view line, std::string_view key) {
    std::string opening = "\"";
    opening.append(key).append("\":\"");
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
                unsigned code = 0;
                std::size_t digits = 0;
                for (; digits < 4 && at + 1 < line.size() && HexDigit(line[at + 1]) >= 0; ++digits) {
                    code = code * 16 + static_cast<unsigned>(HexDigit(line[++at]));
                }
                AppendUtf8(value, digits == 4 ? static_cast<char32_t>(code) : U'\uFFFD');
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
