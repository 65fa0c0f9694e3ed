// Telemetry activation and the 6-second check, on real files with a fake
// clock; the file changes between samples the way a game would rewrite it.

#include "openomsi/tools/telemetry_tool.h"
#include "common/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>

#include "openomsi/tools/telemetry_file.h"
#include "openomsi/tools/tests/tool_fakes.h"
#include "openomsi/tools/tool_error.h"
#include "openomsi/tools/wrapper_names.h"
#include "platform/platform_error.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;
using test_support::WriteWholeFile;
using testing::ScriptedConsole;

// Wall time at which each clock starts. The case table of the bad samples writes the same instant
// as the literal 1700000000, so the two have to change together.
constexpr std::int64_t kNow = 1'700'000'000;
// Also spelled out as 4242, like kOther as 777, inside the raw JSON of the tests below.
constexpr std::int64_t kGame = 4242;
constexpr std::int64_t kOther = 777;

// A fake clock that lets the test rewrite the file during each 1-second wait.
class GameClock final : public Clock {
public:
    WallTime Now() const override { return fake.Now(); }
    MonoTime Monotonic() const override { return fake.Monotonic(); }
    // Time moves on before the hook runs, so the hook writes what the next sample will read at its
    // own time. The counter is raised first as well: the hook of the first wait gets 1, the
    // 0-based index of the sample that follows.
    void Sleep(Duration d) override {
        fake.Advance(d);
        ++sleeps;
        // An empty std::function throws when called, and tests with a constant file leave the hook
        // unset.
        if (onSleep) onSleep(sleeps);
    }
    // Needed between the cases of one test: it takes back the seconds the last check used up and
    // drops its hook, which would otherwise overwrite the file of the next case.
    void Reset() {
        fake.SetWall(WallTime{std::chrono::seconds{kNow}});
        sleeps = 0;
        onSleep = nullptr;
    }
    FakeClock fake{WallTime{std::chrono::seconds{kNow}}};
    int sleeps = 0;
    std::function<void(int)> onSleep;
};

// Two PIDs carry accepted game names, so a test can switch from one game process to another.
// kOther is alive but is no game, and any other PID, such as 999, has no process at all.
std::optional<std::string> Processes(std::int64_t pid) {
    if (pid == kGame) return "openomsi";
    if (pid == kGame + 1) return "Omsi";
    if (pid == kOther) return "bash";
    return std::nullopt;
}

// A sample with a usable player position, so only the stamp and the PID decide its verdict.
// std::to_string prints six decimals, which keeps half seconds: kNow - 0.5 becomes
// 1699999999.500000.
std::string Sample(double updated, std::int64_t pid = kGame) {
    return R"({"updated": )" + std::to_string(updated) + R"(, "pid": )" + std::to_string(pid) +
           R"(, "player": {"x": 10.5, "y": -3}})";
}

// Points HOME at a scratch folder, so the path the tool works out for itself is file_. The
// declaration order matters: home_ and file_ are built from scratch_, which must exist first and
// is destroyed last.
class TelemetryToolTest : public ::testing::Test {
protected:
    // The leading true selects the check; false runs the activation.
    int Check() { return RunTelemetryTool(true, console_, clock_, Processes); }

    // The file holds samples[i] during the i-th sample (the last one stays).
    int CheckSequence(std::vector<std::string> samples) {
        // The first sample is read before any wait, so it has to be on disk before the check
        // starts.
        WriteWholeFile(file_, samples.front());
        // The list is captured by value because the hook stays in clock_ after this function has
        // returned.
        clock_.onSleep = [this, samples](int sleeps) {
            // With two samples, waits 1, 2 and 3 give the indexes 1, 1 and 1: the last text is
            // written again and its stamp no longer changes.
            WriteWholeFile(file_, samples[std::min<std::size_t>(sleeps, samples.size() - 1)]);
        };
        return Check();
    }

    ScratchFolder scratch_;
    ScopedEnvironment home_{"HOME", scratch_.Path().string()};
    fs::path file_ = scratch_ / ".openomsi/telemetry.json";
    ScriptedConsole console_;
    GameClock clock_;
};

// An unset, an empty and a blank HOME must all end in the same ToolError. Another exception type
// would escape the catch and fail the test.
TEST(TelemetryPath, IsInTheProfileAndNeedsOne) {
    ScopedEnvironment home("HOME", "/home/conducteur");
    EXPECT_EQ(GetQVTelemetryPath(), fs::path("/home/conducteur/.openomsi/telemetry.json"));
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  ")}) {
        ScopedEnvironment unset("HOME", value);
        try {
            GetQVTelemetryPath();
            ADD_FAILURE() << "accepted " << value.value_or("<unset>");
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "Profil Windows introuvable.");
        }
    }
}

// Runs the activation twice: first with no file, where it must create one of zero bytes, then over
// a live sample, which must keep its exact content.
TEST_F(TelemetryToolTest, ActivationCreatesAnEmptyFileAndNeverTruncatesOne) {
    EXPECT_EQ(RunTelemetryTool(false, console_, clock_, Processes), 0);
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(file_), 0u);
    const std::vector<std::string> expected = {
        "Fichier : " + file_.string(), "OK - FICHIER PRESENT, SANS ECRASEMENT.",
        "Redemarrez openOMSI, prenez un bus et lancez " + Wrapper("VERIFIER-TELEMETRIE") + "."};
    EXPECT_EQ(console_.Texts(), expected);
    EXPECT_TRUE(console_.Has("OK - FICHIER PRESENT, SANS ECRASEMENT.", Color::Green));

    WriteWholeFile(file_, Sample(kNow));
    console_ = {};
    EXPECT_EQ(RunTelemetryTool(false, console_, clock_, Processes), 0);
    EXPECT_EQ(ReadWholeFile(file_), Sample(kNow));
    // The function beneath the tool is called directly too: it returns the path and leaves the
    // content alone.
    EXPECT_EQ(EnableQVTelemetry(), file_);
    EXPECT_EQ(ReadWholeFile(file_), Sample(kNow));
}

TEST_F(TelemetryToolTest, ActivationReportsAFolderThatCannotBeMade) {
    // A plain file that bears the folder's name makes the creation of the folder fail.
    WriteWholeFile(scratch_ / ".openomsi", "a file in the way");
    EXPECT_EQ(RunTelemetryTool(false, console_, clock_, Processes), 1);
    ASSERT_EQ(console_.lines.size(), 2u);
    // rfind with position 0 tests for a prefix. The text after it describes the system's error, so
    // it is not compared.
    EXPECT_EQ(console_.lines[1].text.rfind("ECHEC : ", 0), 0u);
    EXPECT_EQ(console_.lines[1].color, Color::Red);
}

TEST_F(TelemetryToolTest, CheckWithoutAFileAsksForActivation) {
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(console_.Texts(),
              (std::vector<std::string>{"Fichier : " + file_.string(),
                                        "ECHEC : Fichier absent. Lancez " + Wrapper("ACTIVER-TELEMETRIE") + "."}));
    // A missing file ends the check at once, unlike an empty or unreadable one, which is sampled
    // to the end.
    EXPECT_EQ(clock_.sleeps, 0);
}

// Success takes two good samples with different stamps and comes as soon as the second is read:
// one wait, not the whole 6 seconds.
TEST_F(TelemetryToolTest, ALiveGameSucceedsAtTheSecondSample) {
    EXPECT_EQ(CheckSequence({Sample(kNow), Sample(kNow + 1)}), 0);
    EXPECT_EQ(clock_.sleeps, 1);
    const std::vector<std::string> expected = {
        "Fichier : " + file_.string(),
        "Controle sur 6 secondes. Laissez openOMSI ouvert avec un bus charge.",
        "OK - TELEMETRIE RECENTE ET ACTUALISEE, BUS JOUEUR PRESENT.",
        "Ce test ne controle pas les associations ni la reservation Cloud.",
    };
    EXPECT_EQ(console_.Texts(), expected);
    EXPECT_TRUE(console_.Has(expected[2], Color::Green));
}

// The file stays constant here while the clock runs from kNow to kNow + 6, so each text must be
// refused at all seven samples, and the message is the one that stands at the end.
TEST_F(TelemetryToolTest, EachBadSampleFailsWithItsMessageAfterSevenSamples) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Closes the player and the outer object, whereas fresh below leaves the outer object open:
    // each case must end up as complete JSON, or the parser's error would replace the expected
    // message.
    const std::string player = R"(, "player": {"x": 1, "y": 2}})";
    const std::string fresh = R"({"updated": )" + std::to_string(kNow) + R"(, "pid": )" + std::to_string(kGame);
    // The stamps are chosen to be wrong during the whole run: 1699999984 is already 16 s old at
    // the first sample, and 1700000020 is still 14 s ahead at the last, taken at kNow + 6. A null
    // coordinate counts as no bus, while a non-finite one or an array counts as an invalid
    // position. The last case is valid every time but never brings a second stamp.
    const Case cases[] = {
        {"", "Fichier vide : aucun export openOMSI."},
        {" \r\n\t", "Fichier vide : aucun export openOMSI."},
        {R"({"pid": 4242, "player": {"x": 1, "y": 2}})", "JSON sans date updated ou PID."},
        {R"({"updated": null, "pid": 4242})", "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000, "pid": 0})", "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000, "pid": ""})", "JSON sans date updated ou PID."},
        // The engine takes these for samples without a pid: so does the check.
        {R"({"updated": 1700000000, "pid": "0")" + player, "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000, "pid": " 0.0 ")" + player, "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000, "pid": 0.0)" + player, "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000, "pid": true)" + player, "JSON sans date updated ou PID."},
        {R"({"updated": 1700000000})", "JSON sans date updated ou PID."},
        {R"([1, 2])", "JSON sans date updated ou PID."},
        {R"({"updated": 1699999984, "pid": 4242)" + player, "Telemetrie ancienne ou horloge incorrecte."},
        {R"({"updated": 1700000020, "pid": 4242)" + player, "Telemetrie ancienne ou horloge incorrecte."},
        {R"({"updated": "NaN", "pid": 4242)" + player, "Telemetrie ancienne ou horloge incorrecte."},
        {R"({"updated": "bientot", "pid": 4242)" + player, "Telemetrie ancienne ou horloge incorrecte."},
        {R"({"updated": 1700000000, "pid": 999)" + player, "PID simulateur non confirme."},
        {R"({"updated": 1700000000, "pid": 777)" + player, "PID simulateur non confirme."},
        {R"({"updated": 1700000000, "pid": "abc")" + player, "PID simulateur non confirme."},
        {fresh + "}", "Export actif mais aucun bus joueur."},
        {fresh + R"(, "player": {"x": 1, "y": null}})", "Export actif mais aucun bus joueur."},
        {fresh + R"(, "player": {"x": "NaN", "y": 2}})", "Position joueur invalide."},
        {fresh + R"(, "player": {"x": 1, "y": "-Infinity"}})", "Position joueur invalide."},
        {fresh + R"(, "player": {"x": 1, "y": [2]}})", "Position joueur invalide."},
        {fresh + player, "Export recent, en attente de deux dates distinctes."},  // never changes
    };
    for (const Case& c : cases) {
        console_ = {};
        // Without it the fixed stamps would age 6 s more with each case, and the wait count below
        // would add up over the cases.
        clock_.Reset();
        WriteWholeFile(file_, c.text);
        EXPECT_EQ(Check(), 1) << c.text;
        // Six waits lie between seven samples, so a bad sample does not end the check early.
        EXPECT_EQ(clock_.sleeps, 6) << c.text;
        ASSERT_FALSE(console_.lines.empty());
        EXPECT_EQ(console_.lines.back().text, "ECHEC : " + c.message) << c.text;
        EXPECT_EQ(console_.lines.back().color, Color::Red);
    }
}

TEST_F(TelemetryToolTest, AFileThatCannotBeReadFailsItsSamplesWithThePlatformText) {
    // A folder in the file's place: it exists, but reading it fails, as a file
    // the game holds without sharing does on Windows.
    fs::create_directories(file_);
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(clock_.sleeps, 6) << "every sample is taken";
    // Refers into console_.lines, so it must not be used once console_ is replaced below.
    const auto& last = console_.lines.back();
    EXPECT_EQ(last.color, Color::Red);
    EXPECT_EQ(last.text.rfind("ECHEC : ", 0), 0u) << last.text;
    EXPECT_NE(last.text.find(file_.string()), std::string::npos) << "the platform's text names the file: " << last.text;
    // An unreadable file must be reported neither as missing nor as empty, since both would send
    // the user to the wrong remedy.
    for (const auto& line : console_.Texts()) {
        EXPECT_EQ(line.find("absent"), std::string::npos) << "the file is there: " << line;
        EXPECT_EQ(line.find("vide"), std::string::npos) << "the file was not read: " << line;
    }

    // Once it can be read again, two fresh samples still make a success.
    console_ = {};
    clock_.Reset();
    // Sample 0 still meets the folder and fails. The first wait puts a file in its place, so
    // samples 1 and 2 are the two good ones and the check ends after two waits.
    clock_.onSleep = [this](int sleeps) {
        // The folder has to go before a file can take its name; fs::remove deletes a folder only
        // when it is empty, as this one is.
        if (sleeps == 1) fs::remove(file_);
        WriteWholeFile(file_, Sample(kNow + sleeps));
    };
    EXPECT_EQ(Check(), 0) << console_.lines.back().text;
    EXPECT_EQ(clock_.sleeps, 2);
}

TEST_F(TelemetryToolTest, AFailedProcessLookupFailsOnlyItsSample) {
    int lookups = 0;
    // Throws at the first lookup only, then answers as usual. The count also shows that each
    // sample looks its process up once.
    const ProcessNameLookup flaky = [&](std::int64_t pid) -> std::optional<std::string> {
        if (++lookups == 1) throw platform::PlatformError("Acces refuse", 5);
        return Processes(pid);
    };
    WriteWholeFile(file_, Sample(kNow));
    // The stamps advance with the clock, so the failed lookup is the only thing wrong with sample
    // 0.
    clock_.onSleep = [this](int sleeps) { WriteWholeFile(file_, Sample(kNow + sleeps)); };
    EXPECT_EQ(RunTelemetryTool(true, console_, clock_, flaky), 0) << console_.lines.back().text;
    EXPECT_EQ(clock_.sleeps, 2) << "the failed sample, then two good ones";
    EXPECT_EQ(lookups, 3);
}

TEST_F(TelemetryToolTest, ABrokenJsonFailsWithTheParserText) {
    // Cut off inside the object, so parsing fails before any field can be judged.
    WriteWholeFile(file_, R"({"updated": 17)");
    EXPECT_EQ(Check(), 1);
    EXPECT_NE(console_.lines.back().text.find("parse error"), std::string::npos) << console_.lines.back().text;
}

TEST_F(TelemetryToolTest, CountingRestartsAfterABadSampleAnotherPidOrAnEarlierStamp) {
    struct Case {
        const char* name;
        std::vector<std::string> samples;
        int sleeps;  // 0-based index of the sample that succeeds
    };
    // In the first case kNow - 15 is 15 s old when read at kNow, and kNow + 7 is 6 s ahead when
    // read one second later; both must pass, because the last text then stays and brings no
    // further stamp. In the fourth, kNow counts as a first stamp again after the empty sample; if
    // it were still remembered, only kNow + 1 would count and the check would fail. In the last,
    // kNow + 3 starts over after kNow + 5, and kNow + 4 completes the pair.
    const Case cases[] = {
        {"accepted age window edges", {Sample(kNow - 15), Sample(kNow + 7)}, 1},  // at +1 s: -14 and +6 s
        {"repeated stamp waits for a new one", {Sample(kNow), Sample(kNow), Sample(kNow + 1)}, 2},
        {"bad sample in between", {Sample(kNow), "", Sample(kNow + 2), Sample(kNow + 3)}, 3},
        {"a bad sample forgets the last stamp", {Sample(kNow), "", Sample(kNow), Sample(kNow + 1)}, 3},
        {"another game process", {Sample(kNow), Sample(kNow + 1, kGame + 1), Sample(kNow + 2, kGame + 1)}, 2},
        {"stamp going back", {Sample(kNow + 5), Sample(kNow + 3), Sample(kNow + 4)}, 2},
    };
    for (const Case& c : cases) {
        console_ = {};
        clock_.Reset();
        EXPECT_EQ(CheckSequence(c.samples), 0) << c.name;
        // The number of waits shows which sample completed the pair, which the exit code alone
        // would not.
        EXPECT_EQ(clock_.sleeps, c.sleeps) << c.name;
    }
}

TEST_F(TelemetryToolTest, AgeIsMeasuredOnWholeSeconds) {
    // 15.9 s after the stamp by the exact clock, but 15 by whole seconds.
    clock_.fake.SetWall(Clock::WallTime{std::chrono::milliseconds{(kNow + 15) * 1000 + 900}});
    // Judges one text directly, without file, console or waiting. UnixSeconds gives kNow + 15
    // here, so the age is 15 and still accepted.
    const auto verdict = JudgeTelemetrySample(Sample(kNow), clock_.UnixSeconds(), Processes);
    EXPECT_TRUE(verdict.ok) << verdict.reason;
    EXPECT_EQ(verdict.pidText, "4242");
    // Only the clock is cut to whole seconds, not the stamp: kNow + 15 less kNow - 0.5 is 15.5,
    // which is too old.
    EXPECT_FALSE(JudgeTelemetrySample(Sample(kNow - 0.5), clock_.UnixSeconds(), Processes).ok);
}

}  // namespace
}  // namespace norvale::openomsi
