/*
 * Answers message boxes from a prepared list instead of showing them, and records each one as
 * JSON. The constructor parses the list once into a shared State; Show picks the answer, has
 * LogLine build the record and appends it to the log. The State's mutex is held from picking to
 * writing, so records stand in the order in which answers were taken. Small helpers turn text and
 * enum values into the words of the record.
 */
#include "platform/unattended_boxes.h"

#include <cstdio>
#include <system_error>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/files.h"
#include "platform/platform_error.h"

namespace norvale::platform {

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    // Decoding first turns stray bytes into U+FFFD, so the line stays valid JSON.
    out += '"';
    for (char32_t c : DecodeUtf8(text)) {
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    AppendUtf8(out, c);
                }
        }
    }
    out += '"';
}

const char* ButtonsWord(BoxButtons buttons) { return buttons == BoxButtons::YesNo ? "yesno" : "ok"; }

const char* IconWord(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Question:
            return "question";
        case BoxIcon::Error:
            return "error";
        case BoxIcon::Warning:
            return "warning";
        case BoxIcon::None:
            break;
    }
    return "none";
}

// The words for Yes and No are ones ParseAnswers reads back as the same answers.
const char* AnswerWord(BoxAnswer answer) {
    switch (answer) {
        case BoxAnswer::Ok:
            return "ok";
        case BoxAnswer::Yes:
            return "oui";
        case BoxAnswer::No:
            return "non";
        case BoxAnswer::Cancel:
            break;
    }
    return "annuler";
}

}  // namespace

UnattendedBoxes::UnattendedBoxes(std::filesystem::path log, std::string_view answers)
    : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
    state_->answers = ParseAnswers(answers);
}

std::vector<BoxAnswer> UnattendedBoxes::ParseAnswers(std::string_view answers) {
    std::vector<BoxAnswer> parsed;
    // A blank list gives no entries, but otherwise each comma bounds an entry, even an empty one:
    // "oui,,non" gives Yes, No, No and "oui," gives Yes, No.
    if (Trim(answers).empty()) return parsed;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = answers.find(',', start);
        // For the last entry comma is npos; substr cuts the huge count that results to what is
        // left.
        const std::string word = AsciiLower(Trim(answers.substr(start, comma - start)));
        parsed.push_back(word == "oui" ? BoxAnswer::Yes : BoxAnswer::No);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parsed;
}

std::string UnattendedBoxes::LogLine(const BoxRequest& request, BoxAnswer answer) {
    std::string line = "{\"caption\":";
    AppendJsonString(line, request.caption);
    line += ",\"text\":";
    AppendJsonString(line, request.text);
    // Only caption and text need escaping; the words from here on come from fixed sets without
    // quotes or backslashes.
    line += ",\"buttons\":\"";
    line += ButtonsWord(request.buttons);
    line += "\",\"icon\":\"";
    line += IconWord(request.icon);
    line += "\",\"answer\":\"";
    line += AnswerWord(answer);
    line += "\"}\n";
    return line;
}

BoxAnswer UnattendedBoxes::Show(const BoxRequest& request) {
    std::lock_guard lock(state_->mutex);
    BoxAnswer answer = BoxAnswer::Ok;
    if (request.buttons == BoxButtons::YesNo) {
        answer = state_->next < state_->answers.size() ? state_->answers[state_->next] : BoxAnswer::No;
        ++state_->next;
    }
    const std::string line = LogLine(request, answer);
    try {
        std::error_code ignored;
        // A folder that cannot be created is not reported here; the append that needs it fails and
        // is handled below.
        if (state_->log.has_parent_path()) std::filesystem::create_directories(state_->log.parent_path(), ignored);
        AppendToFile(state_->log, line);
    } catch (const PlatformError& error) {
        // A box must never fail its caller: the line is kept on the error stream.
        std::fprintf(stderr, "NORVALE_BOXES_LOG: %s\n%s", error.what(), line.c_str());
    }
    return answer;
}

}  // namespace norvale::platform
