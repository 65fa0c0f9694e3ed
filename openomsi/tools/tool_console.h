#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::openomsi {

enum class Color { Default, Green, Red, Yellow };

// The console of the plugin and telemetry tools: plain ASCII lines, some in
// colour ("OK - " green, "ECHEC : " red, "ATTENTION - " yellow), and questions
// answered by one typed line.
class Console {
public:
    virtual ~Console() = default;
    virtual void Line(std::string_view text, Color color = Color::Default) = 0;
    // Shows the prompt and reads one line; nothing at the end of the input.
    virtual std::optional<std::string> Ask(std::string_view prompt) = 0;
};

// Standard streams; coloured lines carry ANSI sequences unless `colours` is
// off (a Windows console that cannot show them, or redirected output there).
class StreamConsole final : public Console {
public:
    StreamConsole(std::istream& in, std::ostream& out, bool colours = true) : in_(in), out_(out), colours_(colours) {}
    void Line(std::string_view text, Color color) override;
    std::optional<std::string> Ask(std::string_view prompt) override;

private:
    std::istream& in_;
    std::ostream& out_;
    bool colours_;
};

// "O" or "o" and nothing else: the tools' only yes.
bool IsYes(const std::optional<std::string>& answer);

}  // namespace norvale::openomsi
