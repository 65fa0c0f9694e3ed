/*
 * Checks how scenario JSON becomes a Scenario and how a ScenarioPlayer plays it back. The parsing
 * tests feed text to Scenario::Parse and look at the refusal messages, at the state handed from
 * one segment to the next and at the speed limit tied to the time scale. The player tests advance
 * a parsed scenario by chosen numbers of seconds and read the current frame, so they need no
 * clock. The last test loads scenario files from a folder set at build time and recomputes their
 * announced distances from the segments.
 */
#include "openomsi/sim/scenario.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace norvale::openomsi::sim {
namespace {

// Puts segments, a comma-separated list without its brackets, into a minimal scenario. extra lands
// straight after the name, so it has to begin with its own comma.
std::string Wrap(const std::string& segments, const std::string& extra = "") {
    return R"({"name": "t")" + extra + R"(, "segments": [)" + segments + "]}";
}

TEST(Scenario, RefusesMalformedFilesWithTheEntryNamed) {
    struct Case {
        const char* name;
        std::string json;
        const char* message;
    };
    // Each message is a fragment of the expected text. Segment numbers in it count from 1, so the
    // misspelt key in the second entry is reported as segment 2. In the last case 16 m/s is
    // acceptable by itself and fails only because time scale 3 makes it 48 m/s.
    const Case cases[] = {
        {"not json", "{", "JSON illisible"},
        {"no segments", R"({"name": "t"})", "segments doit etre une liste non vide"},
        {"empty segments", Wrap(""), "segments doit etre une liste non vide"},
        {"typo at top", R"({"segment": [], "segments": [{}]})", "cle inconnue \"segment\""},
        {"typo in segment", Wrap(R"({}, {"durration": 3})"), "segment 2 : cle inconnue \"durration\""},
        {"path without speed", Wrap(R"({"path": [[1, 0]]})"), "segment 1 : un path demande speed"},
        {"path with duration", Wrap(R"({"path": [[1, 0]], "speed": 1, "duration": 4})"), "retirez duration"},
        {"speed without path", Wrap(R"({"speed": 3})"), "speed sans path"},
        {"bad point", Wrap(R"({"at": [1]})"), "at doit etre [x, y]"},
        {"negative duration", Wrap(R"({"duration": -1})"), "duration ne peut pas etre negative"},
        {"bus file number", Wrap(R"({"bus": {"number": "1", "file": 3}})"), "bus.file doit etre un texte ou null"},
        {"process out of range", Wrap(R"({"process": 9})"), "process doit etre un entier de 0 a 8"},
        {"paused not bool", Wrap(R"({"paused": "yes"})"), "paused doit etre true ou false"},
        {"bad end", Wrap("{}", R"(, "end": "loop")"), "end doit valoir"},
        {"zero time scale", Wrap("{}", R"(, "time_scale": 0)"), "time_scale doit etre compris"},
        {"not counted not an object", Wrap("{}", R"(, "expected_not_counted": 3)"),
         "expected_not_counted doit etre un objet"},
        {"not counted negative", Wrap("{}", R"(, "expected_not_counted": {"pause": -1})"),
         "expected_not_counted.pause ne peut pas etre negatif"},
        {"too fast in real time", Wrap(R"({"path": [[100, 0]], "speed": 16})", R"(, "time_scale": 3)"),
         "segment 1 : 16 m/s x time_scale 3 = 48 m/s reels"},
    };
    for (const Case& c : cases) {
        try {
            Scenario::Parse(c.json);
            // A non-fatal failure, so the remaining cases still run and every wrongly accepted
            // text gets named.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            // With start position 0, rfind can only match at the very beginning, which makes this
            // a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("Scenario invalide : ", 0), 0u) << c.name;
        }
    }
}

TEST(Scenario, SegmentsInheritStateAndStartWhereThePreviousEnded) {
    const Scenario s = Scenario::Parse(R"({
        "map": "Valmont", "start": [10, 20],
        "segments": [
            {"bus": {"number": 101, "file": "a.bus"}, "duty": "12", "skew": 7, "process": 1},
            {"path": [[10, 120], [40, 160]], "speed": 5},
            {"paused": true, "duration": 3},
            {"bus": null, "duty": null, "map": null, "at": [0, 0]}
        ]})");
    ASSERT_EQ(s.segments.size(), 4u);
    // This segment sets only path and speed, so its bus, duty, map, skew and process must come
    // from the segment before it or from the top level.
    const Segment& drive = s.segments[1];
    ASSERT_TRUE(drive.bus);
    EXPECT_EQ(drive.bus->number, 101);
    EXPECT_EQ(drive.bus->name, "101");  // the number stands in for a missing name
    EXPECT_EQ(drive.duty, "12");
    EXPECT_EQ(drive.map, "Valmont");
    EXPECT_EQ(drive.skew, 7);
    EXPECT_EQ(drive.process, 1);
    EXPECT_EQ(drive.from, (Point{10, 20}));
    // From (10, 20) to (10, 120) is 100 m, and on to (40, 160) is 50 m (30 across, 40 up). The 150
    // m at 5 m/s give the 30 s below.
    EXPECT_DOUBLE_EQ(drive.PathLength(), 150);
    EXPECT_DOUBLE_EQ(drive.duration, 30);

    EXPECT_TRUE(s.segments[2].paused);
    // Without "at", a segment starts at the last path point of the one before, and that is no
    // jump.
    EXPECT_EQ(s.segments[2].from, (Point{40, 160}));
    EXPECT_FALSE(s.segments[2].jump);

    // An explicit null clears an inherited value, while a key left out keeps it, as paused shows.
    // "at" moves the start from (40, 160) to (0, 0), which makes this segment a jump.
    const Segment& last = s.segments[3];
    EXPECT_FALSE(last.bus);
    EXPECT_FALSE(last.duty);
    EXPECT_FALSE(last.map);
    EXPECT_TRUE(last.paused);  // inherited
    EXPECT_TRUE(last.jump);
    EXPECT_DOUBLE_EQ(s.DrivenMetres(), 150);  // the jump is not driven
}

TEST(ScenarioPlayer, MovesAlongThePathOnTheCompressedClock) {
    const Scenario s = Scenario::Parse(R"({"time_scale": 2, "segments": [
        {"bus": {"number": "1", "file": "a.bus"}},
        {"path": [[100, 0], [100, 100]], "speed": 10},
        {"duration": 10}
    ], "end": "exit"})");
    ScenarioPlayer player(s);
    // real is the time added by this step, not a running total; the other fields are the state
    // expected after it.
    struct Step {
        double real;
        std::size_t segment;
        Point position;
        double travelled;
        bool finished;
    };
    // 2 real seconds are 4 scenario seconds are 40 m.
    const Step steps[] = {
        // The opening segment lasts no time: the first advance leaves it.
        {0, 1, {0, 0}, 0, false},        {2, 1, {40, 0}, 40, false},       {3, 1, {100, 0}, 100, false},
        {2.5, 1, {100, 50}, 150, false}, {2.5, 2, {100, 100}, 200, false}, {4, 2, {100, 100}, 200, false},
        {1, 2, {100, 100}, 200, true},
    };
    // Over all rows, 15 real seconds become 30 scenario seconds: 20 s for the 200 m and 10 s of
    // standing. The fifth row ends exactly on the last path point and already reports the next
    // segment.
    for (const Step& step : steps) {
        player.Advance(step.real);
        const Frame f = player.Current();
        EXPECT_EQ(f.segment, step.segment) << player.ScenarioSeconds();
        EXPECT_NEAR(f.position.x, step.position.x, 1e-9) << player.ScenarioSeconds();
        EXPECT_NEAR(f.position.y, step.position.y, 1e-9) << player.ScenarioSeconds();
        EXPECT_NEAR(f.travelled, step.travelled, 1e-9) << player.ScenarioSeconds();
        EXPECT_EQ(f.finished, step.finished) << player.ScenarioSeconds();
    }
}

TEST(ScenarioPlayer, WaitsHoldTimeUntilReleasedAndEarlyReleasesAreKept) {
    const Scenario s = Scenario::Parse(R"({"segments": [
        {"wait": true},
        {"path": [[10, 0]], "speed": 1},
        {"wait": true, "duration": 2},
        {"path": [[20, 0]], "speed": 1}
    ]})");
    ScenarioPlayer player(s);
    // Time spent in an unreleased wait is dropped, not saved up: the scenario clock stays at 0,
    // and Advance(4) after the release moves the bus 4 m, not 104.
    player.Advance(100);
    EXPECT_TRUE(player.Current().waiting);
    EXPECT_EQ(player.Current().position, (Point{0, 0}));
    EXPECT_EQ(player.ScenarioSeconds(), 0);

    player.Release();
    player.Advance(4);
    EXPECT_FALSE(player.Current().waiting);
    EXPECT_EQ(player.Current().position, (Point{4, 0}));

    player.Release();  // before the second wait: kept for it
    // These 6 s finish the 10 m path. The next 2 s use up the duration of the second wait, which
    // still applies although the release came early, and 3 s more lead to x = 13.
    player.Advance(6);
    player.Advance(2);
    player.Advance(3);
    EXPECT_EQ(player.Current().segment, 3u);
    EXPECT_EQ(player.Current().position, (Point{13, 0}));

    ScenarioPlayer straight(s);
    straight.SkipWaits();
    // 10 s of driving, 2 s of standing and 3 s of driving in one call: time left over at the end
    // of a segment carries into the next.
    straight.Advance(15);
    EXPECT_EQ(straight.Current().position, (Point{13, 0}));
}

TEST(Scenario, TimeScaleOverrideIsCheckedAgainstTheEngineLimit) {
    Scenario s = Scenario::Parse(R"({"segments": [{"path": [[100, 0]], "speed": 15},
                                                  {"path": [[0, 0]], "speed": 90, "implausible": true}]})");
    // The limit is inclusive: 15 m/s x 3 is exactly 45, while 3.01 gives 45.15 and is refused. The
    // second segment would reach 270 m/s, but "implausible" exempts it.
    EXPECT_NO_THROW(s.SetTimeScale(3));  // 45 m/s: still counted
    EXPECT_THROW(s.SetTimeScale(3.01), ScenarioError);
    // A refused override must leave the earlier scale in place.
    EXPECT_EQ(s.timeScale, 3);
}

// The shipped scenarios are what the end-to-end drive relies on: each must
// load, stay countable in real time, wait for the service before moving, and
// announce the distance its drive should confirm and what the engine should
// report as not counted: a jump is too fast, driving another bus is the bus's.
TEST(ShippedScenarios, LoadAndMatchTheirExpectedDistance) {
    struct Case {
        const char* file;
        double expectedKm;
        double countedMetres;  // the part of the driving the engine may count
        // Kilometres by reason. The map is compared as a whole, so the 0 announced for "pause" has
        // to be present in the file too.
        std::map<std::string, double> notCounted;
    };
    const Case cases[] = {
        {"hub-duty.json", 5.0, 5000, {}},
        {"direct-pause.json", 2.5, 2500, {{"pause", 0}}},
        {"teleport.json", 2.0, 2000, {{"vitesse", 5.657}}},
        {"bus-change.json", 1.5, 1500, {{"bus", 1.0}}},
    };
    for (const Case& c : cases) {
        const Scenario s = Scenario::Load(std::filesystem::path(NORVALE_SCENARIO_DIR) / c.file);
        // Ends the whole test, not just this case, because the next line dereferences the
        // optional.
        ASSERT_TRUE(s.expectedKm) << c.file;
        EXPECT_DOUBLE_EQ(*s.expectedKm, c.expectedKm) << c.file;
        EXPECT_TRUE(s.segments.front().wait) << c.file;
        EXPECT_TRUE(s.segments.front().bus) << c.file;
        ASSERT_TRUE(s.expectedNotCounted) << c.file;
        EXPECT_EQ(*s.expectedNotCounted, c.notCounted) << c.file;
        double counted = 0;
        double jumps = 0;
        double otherBus = 0;
        const auto& firstBus = s.segments.front().bus;
        for (std::size_t i = 0; i < s.segments.size(); ++i) {
            const Segment& seg = s.segments[i];
            // The first segment has no predecessor to measure a jump from.
            if (seg.jump && i > 0) jumps += Distance(s.segments[i - 1].End(), seg.from);
            if (seg.bus != firstBus) otherBus += seg.PathLength();
            EXPECT_LE(seg.speed * s.timeScale, kEngineSpeedLimit) << c.file;
            // The engine measures straight lines between samples: a turn
            // inside a moving segment would cut its corner.
            EXPECT_LE(seg.path.size(), 1u) << c.file << ": turn only at a stop";
            if (seg.bus == firstBus && !seg.paused && seg.process == 0) counted += seg.PathLength();
        }
        EXPECT_NEAR(counted, c.countedMetres, 1e-6) << c.file;
        // Turns an announced distance into metres, with 0 for a reason that is not listed: 5.657
        // km become 5657.
        const auto announced = [&](const char* reason) {
            return c.notCounted.contains(reason) ? c.notCounted.at(reason) * 1000 : 0.0;
        };
        // The announced figure has three decimals of a kilometre, so rounding to the metre can
        // leave a difference of up to 0.5 m.
        EXPECT_NEAR(jumps, announced("vitesse"), 0.5) << c.file;
        EXPECT_NEAR(otherBus, announced("bus"), 1e-6) << c.file;
    }
}

}  // namespace
}  // namespace norvale::openomsi::sim
