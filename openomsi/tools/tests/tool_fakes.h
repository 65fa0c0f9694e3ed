/*
 * Replaces the console and the file dialog of the tools in tests. Answers are set before the tool
 * runs and handed back when it asks; what it printed, asked or requested is kept in call order for
 * the test to compare afterwards.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "openomsi/tools/file_dialog.h"
#include "openomsi/tools/tool_console.h"

namespace norvale::openomsi::testing {

// A console whose answers the test scripts and whose lines it reads back.
class ScriptedConsole final : public Console {
public:
    struct Printed {
        std::string text;
        Color color;
    };

    void Line(std::string_view text, Color color) override { lines.push_back({std::string(text), color}); }
    std::optional<std::string> Ask(std::string_view prompt) override {
        questions.emplace_back(prompt);
        // An empty queue reads as end of input, so a tool that asks more often than scripted gets
        // no answer instead of blocking.
        if (answers.empty()) return std::nullopt;  // end of input
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // Text and colour must both match exactly: without the second argument, a green line is not
    // found.
    bool Has(const std::string& text, Color color = Color::Default) const {
        for (const auto& line : lines) {
            if (line.text == text && line.color == color) return true;
        }
        return false;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& line : lines) out.push_back(line.text);
        return out;
    }

    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> questions;
    std::vector<Printed> lines;
};

class FakeDialog final : public FileDialog {
public:
    std::optional<std::filesystem::path> OpenFile(const OpenFileRequest& request) override {
        requests.push_back(request);
        // Not used up, unlike the console's answers: each request gets the same path, or nullopt
        // until one is set.
        return answer;
    }
    std::optional<std::filesystem::path> answer;
    std::vector<OpenFileRequest> requests;
};

}  // namespace norvale::openomsi::testing
