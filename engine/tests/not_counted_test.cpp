// What the service did not count, and what waits for the Cloud: traces of
// telemetry through whole runs, checking that the counting itself gives what
// it always gave and that every dropped stretch is put down to one reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

using testing::FakeCloud;
using testing::Harness;

const std::string kReportCall = "POST /api/conducteur/telemetrie";

// One telemetry sample, written at simulated second `at` and stamped `stamp`
// seconds after the run's start (`at` when left out).
struct TracePoint {
    double at;
    double x;
    double y = 0;
    std::int64_t pid = 4242;
    bool paused = false;
    double stamp = -1;
};

void Play(Harness& h, std::vector<TracePoint> trace) {
    h.AssociateDefault();
    h.sim.telemetry = false;
    const double start = h.UnixNow();
    h.OnStep([trace, start, next = std::size_t{0}](Harness& x) mutable {
        while (next < trace.size() && trace[next].at <= x.Seconds()) {
            const TracePoint& p = trace[next++];
            x.WriteSample(start + (p.stamp < 0 ? p.at : p.stamp), p.pid, p.x, p.y, "12", p.paused);
        }
    });
}

// The plugin names bus `number` in the datagrams of simulated seconds `from`
// (excluded: that step's datagram is already sent) to `to` (included).
std::function<void(Harness&)> BusBetween(double from, double to, std::string number) {
    return [from, to, number](Harness& h) {
        h.OnStep([from, to, number](Harness& x) {
            x.sim.number = x.Seconds() >= from && x.Seconds() < to ? number : "101";
        });
    };
}

// `notCounted` as reason -> km; also checks each reason's entry is whole.
std::map<std::string, double> Reasons(const Harness& h, const std::string& name) {
    std::map<std::string, double> out;
    const DriveEntryPtr entry = h.state->Entry(key::kNotCounted);
    if (!entry) return out;
    const DriveTime start{std::chrono::seconds{1'800'000'000}};
    for (const auto& [field, value] : entry->All()) {
        const auto* stretch = std::get_if<DriveEntryPtr>(&value);
        if (!stretch || !*stretch) {
            ADD_FAILURE() << name << ": " << field << " is not an entry";
            continue;
        }
        const auto* km = std::get_if<double>(&(*stretch)->Get(reason::kKm));
        const auto* last = std::get_if<DriveTime>(&(*stretch)->Get(reason::kLast));
        EXPECT_TRUE(km) << name << ": " << field;
        EXPECT_TRUE(last && *last > start && *last <= h.clock.Now()) << name << ": " << field;
        out[field] = km ? *km : -1;
    }
    return out;
}

TEST(NotCounted, EachDroppedStretchIsPutDownToOneReasonAndTheCountStaysTheSame) {
    using R = std::map<std::string, double>;
    const struct {
        const char* name;
        std::vector<TracePoint> trace;
        double finishAt;
        double counted;  // what the counting gave before it explained anything
        R dropped;
        std::function<void(Harness&)> extra = nullptr;
    } cases[] = {
        {"a clean drive", {{2, 0}, {12, 400}, {22, 800}}, 26, 0.8, {}},
        {"too fast: 453 m in 10 s", {{2, 0}, {12, 453}, {22, 553}}, 26, 0.1, {{"vitesse", 0.453}}},
        {"a gap of 13 s",
         {{2, 0}, {14, 100, 0, 4242, false, 15}, {24, 200, 0, 4242, false, 25}},
         26,
         0.1,
         {{"ecart", 0.1}}},
        {"a pass without a readable sample",
         {{2, 0}, {12, 100}, {22, 200}, {32, 300}},
         36,
         0.2,
         {{"ecart", 0.1}},
         [](Harness& h) {
             h.OnStep([](Harness& x) {
                 if (x.Seconds() >= 13 && x.Seconds() < 22) x.RemoveTelemetry();
             });
         }},
        {"paused: both stretches that touch the paused sample",
         {{2, 0}, {12, 100, 0, 4242, true}, {22, 200}, {32, 300}},
         36,
         0.1,
         {{"pause", 0.2}}},
        {"a pause standing still is still shown",
         {{2, 0}, {12, 100}, {22, 100, 0, 4242, true}, {32, 100, 0, 4242, true}, {42, 100}, {52, 200}},
         56,
         0.2,
         {{"pause", 0.0}}},
        {"another simulator process, for the rest of the service",
         {{2, 0}, {12, 100, 0, 999}, {22, 200, 0, 999}, {32, 300}, {42, 400}},
         46,
         0.0,
         {{"processus", 0.4}}},
        {"another bus, for the rest of the service even back on the first",
         {{2, 0}, {12, 100}, {22, 200}, {32, 300}},
         36,
         0.1,
         {{"bus", 0.2}},
         BusBetween(20, 30, "202")},
        {"driven after the end was asked", {{2, 0}, {12, 100}, {22, 200}}, 16, 0.1, {{"fin", 0.1}}},
        {"standing still after the end was asked is nothing to tell", {{2, 0}, {12, 100}, {22, 100}}, 16, 0.1, {}},
        {"a mix: too fast, gap, pause, then the end",
         {{2, 0},
          {12, 300},
          {22, 1000},
          {32, 1100},
          {46, 1200},
          {56, 1300, 0, 4242, true},
          {66, 1400},
          {76, 1500},
          {82, 1600}},
         80,
         0.5,
         {{"vitesse", 0.7}, {"ecart", 0.1}, {"pause", 0.2}, {"fin", 0.1}}},
        // Several reasons at once: the first in the order end, bus, process,
        // pause, gap, speed takes the whole stretch.
        {"bus and process together count as the bus",
         {{2, 0}, {12, 100}, {22, 200, 0, 999, true}, {32, 1300, 0, 999}},
         36,
         0.1,
         {{"bus", 1.2}},
         BusBetween(20, 100, "202")},
        {"a gap that is also too fast counts as the gap",
         {{2, 0}, {12, 100}, {26, 5000}, {36, 5100}},
         40,
         0.2,
         {{"ecart", 4.9}}},
        // No line shown for samples that were not in service for another
        // reason: here the plugin fell silent, so the bus was not known.
        {"a silent plugin is not one of the reasons",
         {{2, 0}, {12, 100}, {22, 200}, {32, 300}, {42, 400}, {52, 500}},
         56,
         0.3,
         {},
         [](Harness& h) {
             // The flag holds from the next step's datagram: none from 14 to
             // 30, so the signal is stale from 22 (10 s) until 32.
             h.OnStep([](Harness& x) { x.sim.plugin = x.Seconds() < 12 || x.Seconds() >= 30; });
         }},
    };
    for (const auto& c : cases) {
        Harness h;
        Play(h, c.trace);
        if (c.extra) c.extra(h);
        h.FinishAt(c.finishAt);
        h.Run();
        ASSERT_EQ(S(h.state, "phase"), "Termine") << c.name;
        EXPECT_NEAR(h.cloud.confirmedKm, c.counted, 1e-9) << c.name;
        const R got = Reasons(h, c.name);
        EXPECT_EQ(got.size(), c.dropped.size()) << c.name;
        for (const auto& [reason, km] : c.dropped) {
            ASSERT_TRUE(got.contains(reason)) << c.name << ": " << reason;
            EXPECT_NEAR(got.at(reason), km, 1e-9) << c.name << ": " << reason;
        }
        if (c.dropped.empty()) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(h.state->Get(key::kNotCounted))) << c.name;
        }
        EXPECT_EQ(h.state->Real(key::kPendingKm), 0.0) << c.name << ": nothing waits once the end is confirmed";
    }
}

// A reader holding an old entry keeps it whole: each change publishes a new one.
TEST(NotCounted, IsPublishedWholeAndEveryChangeIsANewEntry) {
    Harness h;
    Play(h, {{2, 0}, {12, 453}, {22, 553}, {32, 1100}, {42, 1200}});
    std::vector<DriveEntryPtr> seen;
    h.OnStep([&seen](Harness& x) {
        const DriveEntryPtr now = x.state->Entry(key::kNotCounted);
        if (now && (seen.empty() || seen.back() != now)) seen.push_back(now);
    });
    h.FinishAt(46);
    h.Run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(std::get<double>(std::get<DriveEntryPtr>(seen[0]->Get("vitesse"))->Get("km")), 0.453, 1e-9);
    EXPECT_NEAR(std::get<double>(std::get<DriveEntryPtr>(seen[1]->Get("vitesse"))->Get("km")), 0.453 + 0.547, 1e-9);
    EXPECT_NEAR(h.cloud.confirmedKm, 0.2, 1e-9);
}

TEST(NotCounted, PendingKilometresAndTheCloudsSilenceFollowTheExchanges) {
    Harness h;
    h.AssociateDefault();
    h.sim.x = -160;  // the first sample the service sees (t = 4) is at 0
    h.sim.speed = 40;
    h.sim.maxX = 1000;
    h.cloud.Once(kReportCall, FakeCloud::Fail(0, "Delai depasse"));
    h.cloud.Once(kReportCall, FakeCloud::Fail(503, "Service indisponible"));
    // What the table said right after each report went out.
    std::vector<DriveValue> silentAfter;
    std::size_t reports = 0;
    h.OnStep([&](Harness& x) {
        const std::size_t now = x.cloud.Calls(kReportCall).size();
        if (now != reports) {
            reports = now;
            silentAfter.push_back(x.state->Get(key::kCloudSilentSince));
        }
    });
    h.FinishAt(32);
    h.Run();
    ASSERT_EQ(S(h.state, "phase"), "Termine");
    const auto calls = h.cloud.Calls(kReportCall);
    ASSERT_EQ(calls.size(), 5u);
    // The first failure's time stays through the second; an answer clears it.
    const DriveTime start{std::chrono::seconds{1'800'000'000}};
    const DriveTime firstFailure =
        start + std::chrono::duration_cast<DriveTime::duration>(std::chrono::duration<double>(calls[0].at));
    ASSERT_GE(silentAfter.size(), 3u);
    EXPECT_TRUE(silentAfter[0] == DriveValue(firstFailure));
    EXPECT_TRUE(silentAfter[1] == DriveValue(firstFailure));
    EXPECT_TRUE(silentAfter[2] == DriveValue{});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.state->Get(key::kCloudSilentSince)));

    // 1 km driven, confirmed 0.4 km at a time once the Cloud answers again.
    std::vector<std::string> pending;
    for (const auto& value : h.History("pendingKm")) {
        if (pending.empty() || pending.back() != value) pending.push_back(value);
    }
    ASSERT_GE(pending.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(pending.end() - 4, pending.end()),
              (std::vector<std::string>{"1", "0.6", "0.2", "0"}));
}

}  // namespace
}  // namespace norvale::engine
