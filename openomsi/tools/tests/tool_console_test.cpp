/*
 * Runs StreamConsole on string streams and compares the exact characters it writes and the answers
 * it reads, with and without colour sequences.
 */
#include "openomsi/tools/tool_console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace norvale::openomsi {
namespace {

TEST(StreamConsole, ColoursLinesOnlyWhenTheOutputTakesSequences) {
    const struct {
        bool colours;
        const char* expected;
    } cases[] = {
        {true, "\x1b[32mOK - vert\x1b[0m\n\x1b[31mECHEC : rouge\x1b[0m\n\x1b[33mATTENTION - jaune\x1b[0m\nsimple\n"},
        {false, "OK - vert\nECHEC : rouge\nATTENTION - jaune\nsimple\n"},
    };
    // Each case gets its own streams and console, so the output holds just its four lines.
    for (const auto& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        StreamConsole console(in, out, c.colours);
        console.Line("OK - vert", Color::Green);
        console.Line("ECHEC : rouge", Color::Red);
        console.Line("ATTENTION - jaune", Color::Yellow);
        console.Line("simple", Color::Default);
        EXPECT_EQ(out.str(), c.expected) << "colours " << c.colours;
    }
}

TEST(StreamConsole, AnswersLoseTheirCarriageReturnAndTheEndOfInputIsNoAnswer) {
    // One answer ends as on Windows and one as on Linux; both must come back bare.
    std::istringstream in("o\r\nN\n");
    std::ostringstream out;
    StreamConsole console(in, out, false);
    EXPECT_EQ(console.Ask("Confirmer installation (O/N)"), "o");
    EXPECT_EQ(console.Ask("Question"), "N");
    EXPECT_EQ(console.Ask("Question"), std::nullopt);
    // At the end of input nobody has pressed Enter, so the console itself ends the line of the
    // last prompt.
    EXPECT_EQ(out.str(), "Confirmer installation (O/N): Question: Question: \n");
}

}  // namespace
}  // namespace norvale::openomsi
