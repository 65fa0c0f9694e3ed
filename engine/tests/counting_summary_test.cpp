/*
 * Checks the French summary lines about kilometres that were not counted or still await
 * confirmation. The tests build entries with Stretch, pass in the formatters from French, and
 * compare whole lines. The last test puts the same data in a DriveState and expects the uncounted
 * lines before the pending one.
 */
#include "engine/counting_summary.h"

#include <gtest/gtest.h>

#include "common/culture.h"

namespace norvale::engine {
namespace {

// 14:05:30 UTC, shown here in UTC: the caller decides the zone.
const DriveTime kAt =
    DriveTime{std::chrono::seconds{1'800'000'000}} + std::chrono::minutes{365} + std::chrono::seconds{30};

// The summary gets its number and time formats from the caller: one decimal with a comma, and
// hours and minutes in UTC.
SummaryFormat French() {
    return {[](double km) { return Culture::French().FormatFixed(km, 1, true); },
            [](DriveTime t) { return FormatTime(UtcTime(t), "HH:mm"); }};
}

// Passing std::nullopt leaves the "last" field out altogether, which differs from relying on the
// default time.
DriveEntryPtr Stretch(double km, std::optional<DriveTime> last = kAt) {
    DriveEntry::Fields fields{{"km", km}};
    if (last) fields.emplace("last", *last);
    return DriveEntry::Make(std::move(fields));
}

// The fields are given in another order than the expected lines, so the order must come from the
// summary itself. A reason with 0 km still gets its line, and 1.234 km is shown as 1,2.
TEST(CountingSummary, OneLinePerReasonInAFixedOrder) {
    const auto entry = DriveEntry::Make({
        {"fin", Stretch(0.12)},
        {"bus", Stretch(1.0)},
        {"processus", Stretch(0.3)},
        {"pause", Stretch(0)},
        {"ecart", Stretch(0.44)},
        {"vitesse", Stretch(1.234)},
    });
    EXPECT_EQ(NotCountedLines(entry, French()), (std::vector<std::string>{
                                                    "Saut de position (vitesse > 162 km/h) : 1,2 km, dernier à 14:05",
                                                    "Écart entre deux relevés (plus de 12 s) : 0,4 km, dernier à 14:05",
                                                    "Simulation en pause : 0,0 km, dernier à 14:05",
                                                    "Autre processus du simulateur : 0,3 km, dernier à 14:05",
                                                    "Autre bus : 1,0 km, dernier à 14:05",
                                                    "Après la demande de fin : 0,1 km, dernier à 14:05",
                                                }));
}

// Unknown fields and reasons holding a bare number are skipped without disturbing the others.
// Without "last", the line ends after the distance.
TEST(CountingSummary, ReadsOnlyWhatTheEntryHolds) {
    const struct {
        const char* name;
        DriveEntryPtr entry;
        std::vector<std::string> lines;
    } cases[] = {
        {"none", nullptr, {}},
        {"empty", DriveEntry::Make({}), {}},
        {"a field that is no reason",
         DriveEntry::Make({{"autre", Stretch(2)}, {"pause", Stretch(0.2)}}),
         {"Simulation en pause : 0,2 km, dernier à 14:05"}},
        {"a reason that is not an entry", DriveEntry::Make({{"bus", 1.5}}), {}},
        {"a reason without its time", DriveEntry::Make({{"bus", Stretch(1.5, std::nullopt)}}), {"Autre bus : 1,5 km"}},
    };
    for (const auto& c : cases) EXPECT_EQ(NotCountedLines(c.entry, French()), c.lines) << c.name;
    EXPECT_EQ(NotCountedReasonText("ecart"), "Écart entre deux relevés (plus de 12 s)");
    EXPECT_EQ(NotCountedReasonText("km"), "");
}

// The amount decides whether there is a line at all: with 0.0 km pending, a silence time alone
// gives none. The time only adds the "depuis" part.
TEST(CountingSummary, ThePendingLineSaysSinceWhenTheCloudIsSilent) {
    const struct {
        const char* name;
        double pending;
        DriveValue since;
        std::optional<std::string> line;
    } cases[] = {
        {"nothing waits", 0.0, kAt, std::nullopt},
        {"the Cloud answers, more waits for the next reports", 0.6, DriveValue{},
         "0,6 km en attente de confirmation du Cloud"},
        {"the Cloud is silent", 0.6, kAt, "0,6 km en attente de confirmation du Cloud depuis 14:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(PendingLine(c.pending, c.since, French()), c.line) << c.name;
}

TEST(CountingSummary, TheWholeSummaryComesFromTheTable) {
    EXPECT_TRUE(CountingSummary(nullptr, French()).empty());
    DriveState table;
    EXPECT_TRUE(CountingSummary(&table, French()).empty()) << "a new table has nothing to tell";
    table.Set(key::kNotCounted, DriveEntry::Make({{"vitesse", Stretch(5.657)}}));
    table.Set(key::kPendingKm, 0.36);
    // Three minutes before 14:05:30 is 14:02:30, shown as 14:02 because seconds are cut off.
    table.Set(key::kCloudSilentSince, kAt - std::chrono::minutes{3});
    EXPECT_EQ(CountingSummary(&table, French()),
              (std::vector<std::string>{"Saut de position (vitesse > 162 km/h) : 5,7 km, dernier à 14:05",
                                        "0,4 km en attente de confirmation du Cloud depuis 14:02"}));
}

}  // namespace
}  // namespace norvale::engine
