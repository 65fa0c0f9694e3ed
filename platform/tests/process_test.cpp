/*
 * Starts real child processes to check capture, time limits, exit codes, argument passing and
 * lookup by name or pid. The child is the helper program, whose first argument picks a mode, so
 * each expected output here mirrors what that mode prints. RunChild tests look at the returned
 * result. Tests that need a child still running have it write its pid to a ready file and wait for
 * that file before they look the process up.
 */
#include <gtest/gtest.h>

#include "common/ascii.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "platform/tests/helper_process.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::platform {
namespace {

using test::HelperProgram;
using test_support::ScratchFolder;
using test_support::WithoutCarriageReturns;

// Leaves the time limit and the output cap at their defaults; tests that need either build a
// ChildSpec themselves.
ChildResult Helper(std::vector<std::string> arguments, std::filesystem::path folder = {}) {
    return RunChild({HelperProgram(), std::move(arguments), std::move(folder), true});
}

TEST(RunChild, CapturesBothStreamsInWriteOrder) {
    const ChildResult result = Helper({"interleave"});
    EXPECT_EQ(result.exitCode, 0);
    // The helper flushes after each line, so its own buffering cannot change the order. Carriage
    // returns are removed because Windows text streams end lines with them.
    EXPECT_EQ(WithoutCarriageReturns(result.output), "out1\nerr1\nout2\n");
}

TEST(RunChild, ReadsOutputLargerThanAPipeWhileTheChildWrites) {
    const ChildResult result = Helper({"big-output"});
    EXPECT_EQ(result.exitCode, 0);
    // The helper writes 2048 lines of 1023 letters and a newline, 2,097,152 bytes in all. A parent
    // that waited for the exit before reading would hang, as the child blocks once the pipe is
    // full.
    EXPECT_EQ(WithoutCarriageReturns(result.output).size(), 2048u * 1024u);
}

TEST(RunChild, KillsAChildThatOutlivesItsTimeLimit) {
    ScratchFolder scratch;
    ChildSpec spec{HelperProgram(), {"sleep", PathToUtf8(scratch / "ready")}, {}, true};
    // The helper sleeps for 60 seconds, so only the limit can end it this early.
    spec.timeLimit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = RunChild(spec);
    EXPECT_TRUE(result.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::kPatience);
}

TEST(RunChild, WithinItsTimeLimitAChildEndsAsUsual) {
    ChildSpec spec{HelperProgram(), {"big-output"}, {}, true};
    // Output larger than a pipe makes sure that a run with a time limit also reads while it waits.
    spec.timeLimit = std::chrono::milliseconds(60000);
    const ChildResult result = RunChild(spec);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutCarriageReturns(result.output).size(), 2048u * 1024u);
}

TEST(RunChild, KeepsOnlyTheLastOutputWhenAsked) {
    // The cap must give the same result with a zero limit and with one the helper does not come
    // near.
    for (const auto limit : {std::chrono::milliseconds(0), std::chrono::milliseconds(60000)}) {
        ChildSpec spec{HelperProgram(), {"interleave"}, {}, true};
        spec.timeLimit = limit;
        const std::string whole = RunChild(spec).output;
        spec.keepLastOutputBytes = 5;
        // Compared with the end of a full run rather than with "out2\n", because on Windows the
        // last five bytes include a carriage return.
        EXPECT_EQ(RunChild(spec).output, whole.substr(whole.size() - 5)) << limit.count();
        spec.arguments = {"big-output"};
        const std::string output = RunChild(spec).output;
        EXPECT_EQ(output.size(), 5u) << limit.count();
        // The first bytes of this output are all "x", so a final newline shows that the end was
        // kept and not the beginning.
        EXPECT_EQ(output.back(), '\n') << limit.count();
    }
}

TEST(RunChild, GivesTheChildTheNullDeviceAsInput) {
    const ChildResult result = Helper({"stdin"});
    // The helper reads to the end of its input and prints the byte count; an inherited console
    // would keep it waiting.
    EXPECT_EQ(result.output, "read:0");
}

TEST(RunChild, ReportsExitCodesWhole) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // 64 bits wide because 0xC0000005 is 3221225477, too large for a signed 32-bit integer.
        std::int64_t expected;
    } cases[] = {
        {"zero", {"exit", "0"}, 0},
        {"one", {"exit", "1"}, 1},
        {"large", {"exit", "200"}, 200},
        // An exception code stays whole on Windows; Linux keeps the low byte, as every shell does.
        {"exception code", {"exit-large"}, kIsWindows ? 0xC0000005ll : 5},
    };
    for (const auto& c : cases) EXPECT_EQ(Helper(c.arguments).exitCode, c.expected) << c.name;
}

TEST(RunChild, PassesArgumentsUnchanged) {
    // Each entry tries the quoting of a command line: an empty argument must not vanish, a
    // trailing backslash must not escape a closing quote, and backslashes before a quote must keep
    // their number.
    const std::vector<std::string> arguments = {
        "-File",
        "C:\\Users\\Élise Dupré\\AppData\\Local\\QV-Alpha41-Lanceur-x\\installer.ps1",
        "",
        "a b",
        "quote\"inside",
        "trailing\\",
        "two\\\\\"x",
        "-MiseAJour",
        "’ — … •"};
    // The mode comes first and is not echoed; the helper prints the arguments after it in
    // brackets, so an empty one shows as "[]".
    std::vector<std::string> call = {"args"};
    call.insert(call.end(), arguments.begin(), arguments.end());
    const ChildResult result = Helper(call);
    std::string expected;
    for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
    EXPECT_EQ(WithoutCarriageReturns(result.output), expected);
}

TEST(RunChild, StartsInTheWorkingFolder) {
    ScratchFolder scratch;
    const auto folder = scratch.Path() / PathFromUtf8("dossier à blancs");
    std::filesystem::create_directories(folder);
    const ChildResult result = Helper({"cwd"}, folder);
    // Asks whether both paths lead to the same folder, since the child may report another spelling
    // of it, for example when a parent folder is a symbolic link.
    EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(result.output), folder)) << result.output;
}

TEST(RunChild, ThrowsWhenTheProgramCannotStart) {
    ScratchFolder scratch;
    // The scratch folder holds no such file. The failure must arrive as an exception, not as a
    // result with some exit code.
    EXPECT_THROW(RunChild({scratch.Path() / "powershell.exe", {"-NoLogo"}, {}, true}), PlatformError);
}

TEST(Processes, ChildNamedOpenomsiIsFoundByNameAndByPid) {
    ScratchFolder scratch;
    const auto image = scratch.Path() / ("openomsi" + std::string(kExecutableSuffix));
    // The copy gives the helper a process name that the test chooses.
    std::filesystem::copy_file(HelperProgram(), image);
    const auto ready = scratch.Path() / "ready";
    StartDetached({image, {"sleep", PathToUtf8(ready)}, scratch.Path(), true});
    // The child writes this file before it sleeps, so from here on it is known to be running.
    const std::optional<std::int64_t> pid = test::WaitForReadyPid(ready);
    ASSERT_TRUE(pid.has_value()) << "the child never reported";
    // Set up before the checks, because a failed ASSERT leaves the test early while the child
    // would sleep on.
    test::KillAtExit guard(*pid);

    EXPECT_TRUE(ProcessExists("openomsi"));
    EXPECT_TRUE(ProcessExists("OpenOMSI")) << "letter case is ignored";
    EXPECT_FALSE(ProcessExists("openomsi.exe")) << "names are given without extension";
    // Names match whole, so a prefix is not enough.
    EXPECT_FALSE(ProcessExists("openoms"));
    EXPECT_FALSE(ProcessExists(""));
    const std::optional<std::string> name = ProcessImageName(*pid);
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(AsciiEqualsIgnoreCase(*name, "openomsi")) << *name;

    test::KillProcess(*pid);
    // A killed process may take a moment to disappear, so the lookup is repeated until it gives
    // nothing.
    EXPECT_TRUE(test_support::WaitUntil([&] { return !ProcessImageName(*pid).has_value(); }));
}

TEST(Processes, KnowsItself) {
    const std::optional<std::string> name = ProcessImageName(CurrentProcessId());
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, CurrentExecutable().stem().string());
    EXPECT_FALSE(ProcessImageName(0).has_value());
    EXPECT_FALSE(ProcessImageName(-5).has_value());
}

TEST(StartDetached, LeavesNothingOfItsStarterOpen) {
    // The starter's output is captured: had the detached grandchild kept the
    // pipe, RunChild would wait for it to end.
    ScratchFolder scratch;
    const auto ready = scratch.Path() / "ready";
    const ChildResult starter = Helper({"spawn-detached", PathToUtf8(ready)});
    EXPECT_EQ(starter.exitCode, 0);
    // An exact match: the grandchild must not add anything to the captured output.
    EXPECT_EQ(starter.output, "started");
    const std::optional<std::int64_t> pid = test::WaitForReadyPid(ready);
    ASSERT_TRUE(pid.has_value());
    test::KillAtExit guard(*pid);
    EXPECT_TRUE(ProcessImageName(*pid).has_value()) << "the detached program outlives its starter";
}

TEST(StartDetached, ThrowsWhenTheProgramCannotStart) {
    ScratchFolder scratch;
    // Nobody waits for a detached child, yet a failed start must still reach the caller.
    EXPECT_THROW(StartDetached({scratch.Path() / ("QV-Update" + std::string(kExecutableSuffix)), {}, {}, true}),
                 PlatformError);
}

}  // namespace
}  // namespace norvale::platform
