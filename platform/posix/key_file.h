#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform::posix {

// A freedesktop key file: desktop entries and the .ini files standing for
// registry keys. Lines it does not change (comments, other groups, keys it
// does not know) are written back as they were read.
class KeyFile {
public:
    enum class Match { Exact, IgnoreCase };

    static KeyFile Parse(std::string_view text);
    std::string Serialize() const;

    // Values are unescaped on reading and escaped on writing (\s \n \t \r \\).
    std::optional<std::string> Get(std::string_view group, std::string_view key, Match match = Match::Exact) const;
    void Set(std::string_view group, std::string_view key, std::string_view value, Match match = Match::Exact);
    bool Remove(std::string_view group, std::string_view key, Match match = Match::Exact);

    static std::string EscapeValue(std::string_view value);
    static std::string UnescapeValue(std::string_view value);

private:
    struct Line {
        std::string key;   // empty for a comment or blank line
        std::string text;  // the raw line
    };
    struct Group {
        std::string name;
        std::vector<Line> lines;
    };
    Group* FindGroup(std::string_view name);
    const Group* FindGroup(std::string_view name) const;

    std::vector<std::string> preamble_;
    std::vector<Group> groups_;
};

// The Exec key of a desktop entry: one program, quoted as the desktop-entry
// rules require ("…" with \" \` \$ \\ inside), then an argument text taken as it
// is; "%" is doubled everywhere so that no field code is read into it.
std::string ExecLine(std::string_view program, std::string_view arguments);
struct ExecParts {
    std::string program;
    std::string arguments;
};
ExecParts ParseExecLine(std::string_view exec);
// The Exec key holding a whole command as it is (registry Run values).
std::string ExecFromCommand(std::string_view command);
std::string CommandFromExec(std::string_view exec);

}  // namespace norvale::platform::posix
