/*
 * Checks how the text of a telemetry file becomes a sample, and how the file is read while it is
 * being replaced. ParseTelemetry is tested alone on strings against a fixed second, covering the
 * age window, the pid, the position and the optional duty and pause. The fixture writes real files
 * into a scratch folder and reads them through TelemetryReader with a fake clock set within that
 * same second. The last test runs a reading thread against a writer and counts refused writes,
 * failed reads and incomplete contents.
 */
#include "engine/telemetry_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/testing/fake_clock.h"
#include "platform/files.h"
#include "platform/platform_error.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::engine {
namespace {

constexpr std::int64_t kNow = 1'800'000'010;

// updated is spliced in as raw JSON, so it can be a number, null or quoted text. rest supplies the
// remaining members without a leading comma, and replacing it lets a row leave out or spoil pid
// and player.
std::string Sample(const std::string& updated, const std::string& rest = R"("pid":4242,"player":{"x":1.5,"y":-2})") {
    return R"({"updated":)" + updated + "," + rest + "}";
}

// The window includes both ends, from 15 s old to 6 s ahead. Fractions are not rounded away:
// 1800000010 - 1799999994.5 is 15.5, which is already too old.
TEST(ParseTelemetry, AcceptsSamplesWithinTheAgeWindow) {
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"now", Sample("1800000010"), true},
        {"15 s in the past", Sample("1799999995"), true},
        {"16 s in the past", Sample("1799999994"), false},
        {"15.5 s in the past", Sample("1799999994.5"), false},
        {"6 s in the future", Sample("1800000016"), true},
        {"7 s in the future", Sample("1800000017"), false},
        {"updated as numeric text", Sample("\"1800000010\""), true},
        {"updated NaN", Sample("\"NaN\""), false},
        {"updated null", Sample("null"), false},
        {"no updated", R"({"pid":4242,"player":{"x":1,"y":2}})", false},
        {"pid 0", Sample("1800000010", R"("pid":0,"player":{"x":1,"y":2})"), false},
        {"pid empty", Sample("1800000010", R"("pid":"","player":{"x":1,"y":2})"), false},
        {"pid 0 as text", Sample("1800000010", R"("pid":"0","player":{"x":1,"y":2})"), false},
        {"pid 0.0 as text with blanks", Sample("1800000010", R"("pid":" 0.0 ","player":{"x":1,"y":2})"), false},
        {"pid true", Sample("1800000010", R"("pid":true,"player":{"x":1,"y":2})"), false},
        {"pid null", Sample("1800000010", R"("pid":null,"player":{"x":1,"y":2})"), false},
        {"no pid", Sample("1800000010", R"("player":{"x":1,"y":2})"), false},
        {"pid as text", Sample("1800000010", R"("pid":"4242","player":{"x":1,"y":2})"), true},
        {"no player", Sample("1800000010", R"("pid":4242)"), false},
        {"player.x null", Sample("1800000010", R"("pid":4242,"player":{"x":null,"y":2})"), false},
        {"player.y in a decimal comma", Sample("1800000010", R"("pid":4242,"player":{"x":1,"y":"2,5"})"), false},
        {"not an object", "[1800000010]", false},
        {"half-written", R"({"updated":1800000010,"pid":42)", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTelemetry(c.text, kNow).has_value(), c.accepted) << c.name;
}

TEST(ParseTelemetry, ReadsDutyAndPauseOnlyInTheirStrictForm) {
    // Each non-empty rest starts with a comma because it is appended after the player object,
    // inside the braces that Sample adds.
    const struct {
        const char* name;
        std::string rest;
        bool duty;
        bool paused;
    } cases[] = {
        {"neither (openOMSI driven directly)", "", false, false},
        {"duty line", R"(,"duty":{"line":"12"})", true, false},
        {"duty line number", R"(,"duty":{"line":7})", true, false},
        {"blank duty line", R"(,"duty":{"line":"  "})", false, false},
        {"duty without line", R"(,"duty":{})", false, false},
        {"duty not an object", R"(,"duty":"12")", false, false},
        {"paused", R"(,"paused":true)", false, true},
        {"paused as text", R"(,"paused":"true")", false, false},
        {"not paused", R"(,"paused":false)", false, false},
    };
    for (const auto& c : cases) {
        const auto sample = ParseTelemetry(Sample("1800000010", R"("pid":4242,"player":{"x":3,"y":4})" + c.rest), kNow);
        // A malformed duty or pause just reads as false; it must not cost the sample, whose
        // position is still needed.
        ASSERT_TRUE(sample) << c.name;
        EXPECT_EQ(sample->duty, c.duty) << c.name;
        EXPECT_EQ(sample->paused, c.paused) << c.name;
        // The pid was written as a number but comes back as text.
        EXPECT_EQ(sample->pid, "4242");
        EXPECT_EQ(sample->x, 3);
        EXPECT_EQ(sample->y, 4);
    }
}

class TelemetryFileTest : public ::testing::Test {
protected:
    void Write(const std::string& text) { test_support::WriteWholeFile(path, text); }

    test_support::ScratchFolder scratch{"telemetry"};
    // Refers to the path held by scratch, so scratch must be declared first; path is then built
    // from this reference in turn.
    const std::filesystem::path& folder = scratch.Path();
    std::filesystem::path path = folder / "telemetry.json";
    // 1,800,000,010.9 s: the age counts from the whole second.
    FakeClock clock{FakeClock::WallTime{std::chrono::milliseconds{1'800'000'010'900}}};
};

// Each unreadable or unusable file must give an empty result, not an exception. The same reader is
// used for the first three, so a failed read must not stop it from trying again.
TEST_F(TelemetryFileTest, MissingEmptyAndHalfWrittenFilesGiveNothing) {
    TelemetryReader reader(path);
    EXPECT_FALSE(reader.Read(clock)) << "missing";
    Write("");
    EXPECT_FALSE(reader.Read(clock)) << "empty, as created by activation";
    Write(R"({"updated":1800000010,"pid":4242,"pla)");
    EXPECT_FALSE(reader.Read(clock)) << "half-written";
    EXPECT_FALSE(TelemetryReader(folder).Read(clock)) << "a folder";
    EXPECT_FALSE(TelemetryReader({}).Read(clock)) << "no path";
}

TEST_F(TelemetryFileTest, ReadsTheWholeFileAgainOnEveryCall) {
    TelemetryReader reader(path);
    // Counted from 1800000010.9 the age would be 15.9 s and the sample refused. Counted from the
    // whole second it is exactly 15 s and passes. The three BOM bytes must be skipped before
    // parsing.
    Write("\xEF\xBB\xBF" + Sample("1799999995"));  // 15 s before the whole second, with a BOM
    auto sample = reader.Read(clock);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->updated, 1799999995.0);
    // Another pid and a duty, so a reader that kept the first sample would be noticed. Its time is
    // 1 s ahead of the clock, within the window.
    Write(Sample("1800000011", R"("pid":7,"player":{"x":1,"y":2},"duty":{"line":"4"})"));
    sample = reader.Read(clock);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->pid, "7");
    EXPECT_TRUE(sample->duty);
}

TEST_F(TelemetryFileTest, AnOversizedFileGivesNothing) {
    TelemetryReader reader(path);
    // The padding alone is kMaxFileBytes long, so the file exceeds the limit whatever that value
    // is. The JSON is otherwise complete and current, which leaves size as the reason for giving
    // nothing.
    Write(Sample("1800000010", R"("pid":4242,"player":{"x":1,"y":2},"pad":")" +
                                   std::string(TelemetryReader::kMaxFileBytes, 'x') + "\""));
    EXPECT_FALSE(reader.Read(clock));
}

// The game replaces its file once a second while the engine reads it. On
// Windows a reader that does not share deletion makes that replacement fail,
// and the engine then reads a stale sample and loses the distance between.
TEST_F(TelemetryFileTest, AGameReplacingTheFileIsNeverRefusedAndEveryReadIsWhole) {
    // The file has to exist before the thread starts, or its first reads would count as unread.
    platform::WriteFileAtomic(path, Sample("1800000000"));
    // Atomic because both threads use it. The plain counters need no such care: reads, unread and
    // torn are touched by the thread alone until it has been joined.
    std::atomic<bool> writing{true};
    int reads = 0;
    int unread = 0;
    int torn = 0;
    std::thread engine([&] {
        std::string buffer;
        while (writing) {
            if (!TelemetryReader::ReadFile(path, buffer)) {
                ++unread;
            } else {
                ++reads;
                // Every time written, 1800000000 to 1800000199, has ten digits, so a whole file
                // has one fixed size. An empty buffer already differs in size, so back() is not
                // reached for it.
                if (buffer.size() != Sample("1800000000").size() || buffer.back() != '}') ++torn;
            }
            // Far more often than the engine's pass, which reads once a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        try {
            platform::WriteFileAtomic(path, Sample(std::to_string(1800000000 + i)));
        } catch (const platform::PlatformError&) {
            // Counted instead of left to escape: an exception leaving the test here would destroy
            // a thread that is still joinable, which ends the whole process.
            ++refused;
        }
    }
    // The flag must be cleared before the join, or the thread would loop for ever and the join
    // would never return.
    writing = false;
    engine.join();
    EXPECT_EQ(refused, 0) << "the game's replacement refused while the engine read";
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(torn, 0);
    // If the thread had never read anything, the zero counts above would prove nothing.
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace norvale::engine
