/*
 * Checks three ways of answering a message box without a person at a window: an unattended mode
 * that takes answers from a list and logs each box as a JSON line, a fake with a queue of answers,
 * and a console version working on streams. The log is checked first as exact text and then
 * through the tests' own reader, so that writer and reader agree. The unattended mode shares its
 * answer list within one process, which is why one test also starts helper processes that write to
 * the same log.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/console_boxes.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/testing/box_log.h"
#include "platform/tests/helper_process.h"
#include "platform/unattended_boxes.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::platform {
namespace {

using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;

// Splits at line feeds. A final line feed adds no empty entry, so a log of complete lines gives
// one string per box.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The requests give the text before the caption, while the logged line starts with the caption. In
// the raw literals a backslash stands for itself, so \r\n there is the four-character JSON escape
// and not a line break. In the last case the byte 0xff, which is not valid UTF-8, is expected as
// EF BF BD, the UTF-8 form of the replacement character U+FFFD.
TEST(UnattendedBoxes, LogLineHoldsTheFiveFieldsInOrder) {
    const struct {
        const char* name;
        BoxRequest request;
        BoxAnswer answer;
        const char* line;
    } cases[] = {
        {"question",
         {"Installer Norvale Alpha 7.2.1 ? Fermez les anciennes versions et OMSI.", "Norvale - Alpha 7.2.1 (Cloud WPF)",
          BoxButtons::YesNo, BoxIcon::Question},
         BoxAnswer::Yes,
         R"json({"caption":"Norvale - Alpha 7.2.1 (Cloud WPF)","text":"Installer Norvale Alpha 7.2.1 ? Fermez les anciennes versions et OMSI.","buttons":"yesno","icon":"question","answer":"oui"})json"},
        {"error with restore line",
         {"Création des raccourcis impossible.\r\nVersion précédente restaurée.", "Norvale", BoxButtons::Ok,
          BoxIcon::Error},
         BoxAnswer::Ok,
         R"json({"caption":"Norvale","text":"Création des raccourcis impossible.\r\nVersion précédente restaurée.","buttons":"ok","icon":"error","answer":"ok"})json"},
        {"no caption, quotes, backslash, tab, control",
         {"Chemin \"C:\\x\"\tfin\x01", "", BoxButtons::YesNo, BoxIcon::Warning},
         BoxAnswer::No,
         R"json({"caption":"","text":"Chemin \"C:\\x\"\tfin\u0001","buttons":"yesno","icon":"warning","answer":"non"})json"},
        {"typographic marks kept, stray byte replaced",
         {"Impossible d’enregistrer ce réglage… \xff", "", BoxButtons::Ok, BoxIcon::None},
         BoxAnswer::Ok,
         "{\"caption\":\"\",\"text\":\"Impossible d’enregistrer ce réglage… \xEF\xBF\xBD\",\"buttons\":\"ok\","
         "\"icon\":\"none\",\"answer\":\"ok\"}"},
    };
    for (const auto& c : cases) {
        // LogLine ends its result with a line feed, which the table leaves out.
        EXPECT_EQ(UnattendedBoxes::LogLine(c.request, c.answer), std::string(c.line) + "\n") << c.name;
    }
}

// The cases hold valid UTF-8 only: a stray byte is replaced when the line is written, so it could
// not come back as it was.
TEST(UnattendedBoxes, TheTestsReaderGivesBackWhatWasShown) {
    const struct {
        BoxRequest request;
        BoxAnswer answer;
        const char* buttons;
        const char* icon;
        const char* word;
    } cases[] = {
        {{"Création des raccourcis impossible.\r\nVersion précédente restaurée.", "Norvale", BoxButtons::Ok,
          BoxIcon::Error},
         BoxAnswer::Ok,
         "ok",
         "error",
         "ok"},
        {{"Chemin \"C:\\x\"\tfin\x01", "", BoxButtons::YesNo, BoxIcon::Warning},
         BoxAnswer::No,
         "yesno",
         "warning",
         "non"},
        {{"Installer ? “oui” — ", "Norvale - Alpha 7.2.1", BoxButtons::YesNo, BoxIcon::Question},
         BoxAnswer::Yes,
         "yesno",
         "question",
         "oui"},
    };
    for (const auto& c : cases) {
        // The line is handed over with its line feed still on, which the reader must tolerate.
        const LoggedBox box = ReadBoxLine(UnattendedBoxes::LogLine(c.request, c.answer));
        EXPECT_EQ(box.text, c.request.text);
        EXPECT_EQ(box.caption, c.request.caption) << c.request.text;
        EXPECT_EQ(box.buttons, c.buttons) << c.request.text;
        EXPECT_EQ(box.icon, c.icon) << c.request.text;
        EXPECT_EQ(box.answer, c.word) << c.request.text;
    }
}

// A blank list holds no answers, but an empty entry between commas is one: "yes,o,,oui" gives four
// answers, the third of them No. Blanks around an entry and letter case make no difference.
TEST(UnattendedBoxes, AnswerListIsReadLeniently) {
    const struct {
        const char* list;
        std::vector<BoxAnswer> answers;
    } cases[] = {
        {"", {}},
        {"  ", {}},
        {"oui", {BoxAnswer::Yes}},
        {"oui,non", {BoxAnswer::Yes, BoxAnswer::No}},
        {" OUI , Non ,oui", {BoxAnswer::Yes, BoxAnswer::No, BoxAnswer::Yes}},
        // Anything but "oui" declines: a typo never installs by accident.
        {"yes,o,,oui", {BoxAnswer::No, BoxAnswer::No, BoxAnswer::No, BoxAnswer::Yes}},
    };
    for (const auto& c : cases) EXPECT_EQ(UnattendedBoxes::ParseAnswers(c.list), c.answers) << c.list;
}

TEST(UnattendedBoxes, QuestionsTakeAnswersInOrderAndOkBoxesTakeNone) {
    ScratchFolder scratch;
    // The log's folder does not exist yet: it is created.
    const auto log = scratch.Path() / "journal" / "boxes.jsonl";
    // Three answers for four questions. The OK box in between uses none of them, so the third
    // question still gets the last "oui".
    UnattendedBoxes boxes(log, "oui,non,oui");
    const BoxRequest question{"Q", "C", BoxButtons::YesNo, BoxIcon::Question};
    const BoxRequest notice{"N", "C", BoxButtons::Ok, BoxIcon::None};

    EXPECT_EQ(boxes.Show(question), BoxAnswer::Yes);
    EXPECT_EQ(boxes.Show(notice), BoxAnswer::Ok);
    EXPECT_EQ(boxes.Show(question), BoxAnswer::No);
    EXPECT_EQ(boxes.Show(question), BoxAnswer::Yes);
    EXPECT_EQ(boxes.Show(question), BoxAnswer::No) << "an exhausted list answers non";

    const auto logged = ReadBoxLog(log);
    // The OK notice is logged like the questions, which makes five lines for four questions.
    ASSERT_EQ(logged.size(), 5u);
    const char* expected[] = {"oui", "ok", "non", "oui", "non"};
    for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i].answer, expected[i]) << i;
}

TEST(UnattendedBoxes, EnvironmentSelectsTheModeAndOneProcessSharesTheList) {
    ScratchFolder scratch;
    const auto log = scratch.Path() / "boxes.jsonl";
    {
        ScopedEnvironment noLog("NORVALE_BOXES_LOG", std::nullopt);
        EXPECT_EQ(UnattendedBoxesFromEnvironment(), nullptr);
        // An empty value counts as unset: without a log path there is no unattended mode.
        ScopedEnvironment emptyLog("NORVALE_BOXES_LOG", "");
        EXPECT_EQ(UnattendedBoxesFromEnvironment(), nullptr);
    }
    ScopedEnvironment logVariable("NORVALE_BOXES_LOG", PathToUtf8(log));
    ScopedEnvironment answers("NORVALE_BOXES_ANSWERS", "oui,non");
    const BoxRequest question{"Q", "C", BoxButtons::YesNo, BoxIcon::Question};
    // Two places of one program asking: the second question takes the second answer.
    auto first = SystemBoxes();
    // The two objects come from different functions but must draw on one list. If each started its
    // own, the second question below would be answered Yes again.
    auto second = UnattendedBoxesFromEnvironment();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Show(question), BoxAnswer::Yes);
    EXPECT_EQ(second->Show(question), BoxAnswer::No);
    EXPECT_EQ(ReadBoxLog(log).size(), 2u);
}

TEST(UnattendedBoxes, ProcessesAppendingTogetherLoseNoLine) {
    ScratchFolder scratch;
    const auto log = scratch.Path() / "boxes.jsonl";
    // The children learn of the log and the answers through the environment they inherit, as their
    // arguments hold only the number of boxes.
    ScopedEnvironment logVariable("NORVALE_BOXES_LOG", PathToUtf8(log));
    ScopedEnvironment answers("NORVALE_BOXES_ANSWERS", "oui");
    constexpr int kBoxes = 200;
    auto run = [] { return RunChild({test::HelperProgram(), {"boxes", std::to_string(kBoxes)}, {}, true}); };
    ChildResult a;
    // Running both children at the same time is what makes their appends compete for the file.
    std::thread other([&] { a = run(); });
    const ChildResult b = run();
    other.join();
    ASSERT_EQ(a.exitCode, 0) << a.output;
    ASSERT_EQ(b.exitCode, 0) << b.output;

    const auto lines = Lines(ReadWholeFile(log).value_or(""));
    // Two children with 200 boxes each make 400 lines. A lost line lowers the count, while the
    // checks of start and end below find lines written into each other.
    ASSERT_EQ(lines.size(), 2u * kBoxes);
    // The list has one entry, so in each child the first question gets Yes and the other 199 get
    // No.
    int yes = 0;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind("{\"caption\":\"Norvale\",\"text\":\"question ", 0), 0u) << line;
        // The check above has stopped the test for a short line, so the size is at least 2 here
        // and the subtraction cannot wrap around.
        ASSERT_EQ(line.substr(line.size() - 2), "\"}") << line;
        yes += line.find("\"answer\":\"oui\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(yes, 2) << "each process takes the list from its first answer";
}

TEST(FakeMessageBoxes, RecordsRequestsAndAnswersFromItsQueue) {
    FakeMessageBoxes boxes;
    // The OK box shown first leaves this answer in the queue, so it goes to q1. By q2 the queue is
    // empty, and an empty queue answers No.
    boxes.QueueAnswer(BoxAnswer::Yes);
    EXPECT_EQ(boxes.Show({"ok", "", BoxButtons::Ok, BoxIcon::None}), BoxAnswer::Ok);
    EXPECT_EQ(boxes.Show({"q1", "", BoxButtons::YesNo, BoxIcon::Question}), BoxAnswer::Yes);
    EXPECT_EQ(boxes.Show({"q2", "", BoxButtons::YesNo, BoxIcon::Question}), BoxAnswer::No);
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].text, "q1");
}

// A box's own event loop may show further boxes before it is answered.
TEST(FakeMessageBoxes, RunsTheActionWhileTheBoxIsOpenBeforeAnswering) {
    FakeMessageBoxes boxes;
    std::vector<std::string> seen;
    // The action also runs for boxes shown from inside it: "pendant" calls it a second time. The
    // test for "q1" is what ends the recursion.
    boxes.WhileOpen([&](const BoxRequest& request) {
        seen.push_back(request.text);
        if (request.text == "q1") {
            // Queued only once q1 is already open, so Show must look at the queue after the action
            // has run. The nested OK box takes nothing from it.
            boxes.QueueAnswer(BoxAnswer::Yes);
            EXPECT_EQ(boxes.Show({"pendant", "", BoxButtons::Ok, BoxIcon::None}), BoxAnswer::Ok);
        }
    });
    EXPECT_EQ(boxes.Show({"q1", "", BoxButtons::YesNo, BoxIcon::Question}), BoxAnswer::Yes)
        << "an answer queued while it is open is its own";
    EXPECT_EQ(seen, (std::vector<std::string>{"q1", "pendant"}));
    // An empty function switches the action off, so q2 adds nothing to the list of seen texts.
    boxes.WhileOpen({});
    EXPECT_EQ(boxes.Show({"q2", "", BoxButtons::YesNo, BoxIcon::Question}), BoxAnswer::No);
    EXPECT_EQ(seen.size(), 2u);
    // The order is q1, pendant, q2: a box is recorded when it opens. Recording it when answered
    // would put pendant before q1.
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[1].text, "pendant");
}

TEST(ConsoleBoxes, AsksOnATerminalAndTakesTheDefaultWithout) {
    const struct {
        const char* name;
        bool interactive;
        const char* input;
        BoxButtons buttons;
        BoxAnswer answer;
    } cases[] = {
        {"terminal, o", true, "o\n", BoxButtons::YesNo, BoxAnswer::Yes},
        {"terminal, OUI with blanks", true, " OUI \n", BoxButtons::YesNo, BoxAnswer::Yes},
        {"terminal, empty line", true, "\n", BoxButtons::YesNo, BoxAnswer::No},
        {"terminal, n", true, "n\n", BoxButtons::YesNo, BoxAnswer::No},
        {"terminal, end of input", true, "", BoxButtons::YesNo, BoxAnswer::No},
        {"no terminal", false, "o\n", BoxButtons::YesNo, BoxAnswer::No},
        {"OK box reads nothing", true, "o\n", BoxButtons::Ok, BoxAnswer::Ok},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        // In the case without a terminal the input holds "o", which would mean Yes if it were
        // read; the expected No shows that the default was taken instead.
        ConsoleBoxes boxes(in, out, c.interactive);
        EXPECT_EQ(boxes.Show({"Supprimer Norvale V1.1 ?", "Norvale", c.buttons, BoxIcon::Question}), c.answer)
            << c.name;
        // Searching backwards from position 0 tests for a prefix, so whatever follows the first
        // line, such as a prompt, is left open.
        EXPECT_EQ(out.str().rfind("[Norvale] Supprimer Norvale V1.1 ?\n", 0), 0u) << c.name << ": " << out.str();
        if (c.buttons == BoxButtons::Ok) {
            // The position stays 0 only if not a single character was taken from the stream.
            EXPECT_EQ(in.tellg(), 0) << "nothing read for an OK box";
        }
    }
}

}  // namespace
}  // namespace norvale::platform
