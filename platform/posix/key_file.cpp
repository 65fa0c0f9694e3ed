/*
 * Reads key files into groups of lines, looks up or changes single keys, and writes the whole
 * back; it also builds and splits Exec values. Each line keeps its raw text beside its key, so
 * Serialize() repeats the lines that Set() did not replace. Two layers of encoding stay apart: the
 * Exec functions handle quotes and doubled percent signs, while Get() and Set() handle the
 * backslash escapes of the file format. An Exec text is therefore built first and then stored with
 * Set(), and is read back in the reverse order.
 */
#include "platform/posix/key_file.h"

#include "common/ascii.h"
#include "common/utf8.h"

namespace norvale::platform::posix {

namespace {

bool KeysMatch(std::string_view a, std::string_view b, KeyFile::Match match) {
    return match == KeyFile::Match::Exact ? a == b : AsciiEqualsIgnoreCase(a, b);
}

std::string DoublePercent(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Skips the second sign of each pair, so "50%%" gives "50%" and "%%%%" gives "%%". A single "%"
// stays, as in "%u".
std::string SinglePercent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

KeyFile KeyFile::Parse(std::string_view text) {
    KeyFile file;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string raw(text.substr(start, end - start));
        // Files with CRLF line ends parse too; they are written back with LF alone.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // For a last line without a newline this steps past the end and stops the loop. A final
        // newline adds no empty line: "a\nb\n" gives two lines.
        start = end + 1;

        const std::string trimmed = Trim(raw);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            file.groups_.push_back(Group{trimmed.substr(1, trimmed.size() - 2), {}});
            continue;
        }
        Line line{{}, raw};
        if (!trimmed.empty() && trimmed.front() != '#') {
            const std::size_t equals = raw.find('=');
            // A line without "=" keeps an empty key: the lookups pass over it, yet it is still
            // written back.
            if (equals != std::string::npos) line.key = Trim(std::string_view(raw).substr(0, equals));
        }
        // Lines ahead of the first header belong to no group, so they are kept only for writing
        // back, even if they look like keys.
        if (file.groups_.empty()) {
            file.preamble_.push_back(raw);
        } else {
            file.groups_.back().lines.push_back(std::move(line));
        }
    }
    return file;
}

std::string KeyFile::Serialize() const {
    std::string out;
    for (const std::string& line : preamble_) out += line + "\n";
    for (const Group& group : groups_) {
        out += "[" + group.name + "]\n";
        for (const Line& line : group.lines) out += line.text + "\n";
    }
    return out;
}

// The first group of that name wins; a repeated one is written back but not searched.
KeyFile::Group* KeyFile::FindGroup(std::string_view name) {
    for (Group& group : groups_) {
        if (group.name == name) return &group;
    }
    return nullptr;
}

const KeyFile::Group* KeyFile::FindGroup(std::string_view name) const {
    for (const Group& group : groups_) {
        if (group.name == name) return &group;
    }
    return nullptr;
}

std::optional<std::string> KeyFile::Get(std::string_view group, std::string_view key, Match match) const {
    const Group* found = FindGroup(group);
    if (found == nullptr) return std::nullopt;
    for (const Line& line : found->lines) {
        if (!line.key.empty() && KeysMatch(line.key, key, match)) {
            // A key is set only on lines that hold "=", so the search succeeds here.
            const std::size_t equals = line.text.find('=');
            std::string_view value = std::string_view(line.text).substr(equals + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            // The blanks were removed before unescaping, so a leading "\s" survives as a real
            // space: "Name= \sx" gives " x".
            return UnescapeValue(value);
        }
    }
    return std::nullopt;
}

void KeyFile::Set(std::string_view group, std::string_view key, std::string_view value, Match match) {
    Group* found = FindGroup(group);
    if (found == nullptr) {
        groups_.push_back(Group{std::string(group), {}});
        // Taken after push_back(), which may move the groups and leave earlier pointers dangling.
        found = &groups_.back();
    }
    // The line is rebuilt with the caller's spelling of the key: with IgnoreCase, setting "Path"
    // to 2 turns "path = 1" into "Path=2", in the same place.
    Line line{std::string(key), std::string(key) + "=" + EscapeValue(value)};
    for (Line& existing : found->lines) {
        if (!existing.key.empty() && KeysMatch(existing.key, key, match)) {
            existing = std::move(line);
            return;
        }
    }
    // New keys go before trailing blank lines, where a reader expects them.
    auto position = found->lines.end();
    while (position != found->lines.begin() && Trim((position - 1)->text).empty()) --position;
    // With the lines "a=1" and "" in the group, "b=2" lands between them and the blank line still
    // separates the next group.
    found->lines.insert(position, std::move(line));
}

bool KeyFile::Remove(std::string_view group, std::string_view key, Match match) {
    Group* found = FindGroup(group);
    if (found == nullptr) return false;
    for (auto it = found->lines.begin(); it != found->lines.end(); ++it) {
        if (!it->key.empty() && KeysMatch(it->key, key, match)) {
            // Only the first match is removed, and the loop must end here because erase()
            // invalidates the iterator.
            found->lines.erase(it);
            return true;
        }
    }
    return false;
}

std::string KeyFile::EscapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // Only the first blank needs this: two blanks and "a" become "\s a", and a reader
            // stops skipping at the backslash.
            case ' ':
                // A leading blank would be dropped by readers.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string KeyFile::UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // The escaped character is consumed together with its backslash, so an escaped backslash
        // followed by "n" gives a backslash and "n", not a newline.
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, so nothing is lost from values written by
                // other programs.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// The program /opt/a$b with the arguments "--rate 5%" gives "/opt/a\$b" --rate 5%%, the quotes
// around the program included. Empty arguments add no trailing blank.
std::string ExecLine(std::string_view program, std::string_view arguments) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string exec = DoublePercent(quoted);
    if (!arguments.empty()) exec += " " + DoublePercent(arguments);
    return exec;
}

// Undoes ExecLine() in reverse: the percent signs first, then the quotes. A program without quotes
// ends at the first blank.
ExecParts ParseExecLine(std::string_view exec) {
    const std::string text = SinglePercent(exec);
    ExecParts parts;
    std::size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        for (i = 1; i < text.size() && text[i] != '"'; ++i) {
            // Takes the character after a backslash as it is, so an escaped quote does not end the
            // program.
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            parts.program += text[i];
        }
        // Steps over the closing quote; when it is missing, i already stands at the end and the
        // arguments come out empty.
        if (i < text.size()) ++i;
    } else {
        while (i < text.size() && text[i] != ' ') parts.program += text[i++];
    }
    // Drops just the one blank that ExecLine() puts in; further blanks belong to the arguments.
    if (i < text.size() && text[i] == ' ') ++i;
    parts.arguments = text.substr(i);
    return parts;
}

// Adds no quotes, since the command is a complete line that carries its own.
std::string ExecFromCommand(std::string_view command) { return DoublePercent(command); }
std::string CommandFromExec(std::string_view exec) { return SinglePercent(exec); }

}  // namespace norvale::platform::posix
