/*
 * Pins down the contract of the shared drive table from both sides. Writes go through Set, which
 * throws on an unknown key or on a value of the wrong type, while the free accessors read the same
 * table or a nested entry leniently and fall back to empty text, false or null. Nested entries are
 * published as whole pointers, so a reader keeps the one it took. The last test covers concurrent
 * writes to the table.
 */
#include "engine/drive_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace norvale::engine {
namespace {

TEST(DriveState, CreatesEveryKeyWithItsInitialValueAndTheStartArguments) {
    const auto table = DriveState::Create({true, "4242", true, "101|vehicles/man/bus.bus"});
    // The four start arguments come back as rearm, previousPid, idleSeen and previousKey. The
    // other rows expect fixed initial values.
    const struct {
        std::string_view key;
        std::string text;
    } cases[] = {
        {"phase", "Initialisation"},
        {"info", "Chargement des associations\u2026"},
        {"numero", ""},
        {"statut", ""},
        {"km", "0"},
        {"seq", "0"},
        {"stop", "False"},
        {"finish", "False"},
        {"uncertain", "False"},
        {"rearm", "True"},
        {"previousPid", "4242"},
        {"servicePid", ""},
        {"previousKey", "101|vehicles/man/bus.bus"},
        {"serviceKey", ""},
        {"idleSeen", "True"},
        {"recover", ""},
        {"recoveryId", ""},
        {"recoveryReady", "False"},
        {"offline", "False"},
        {"detected", ""},
        {"associationsRevision", "0"},
        {"assist", ""},
        {"assistBusy", "False"},
        {"choice", ""},
        {"pendingKm", "0"},
        {"cloudSilentSince", ""},
        {"notCounted", ""},
    };
    // A key the table lacks also reads as empty text, so the rows with empty text cannot fail on a
    // misspelt key by themselves. Comparing the counts also catches a key added to the table
    // without a row here.
    ASSERT_EQ(DriveState::Keys().size(), std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(S(table, c.key), c.text) << c.key;
    // Text hides the stored type: a double 0 and an integer 0 both print "0", and an empty string
    // looks like no value. These checks look at the alternative held.
    EXPECT_TRUE(std::holds_alternative<double>(table->Get("km")));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(table->Get("seq")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table->Get("detected")));
    EXPECT_TRUE(std::holds_alternative<double>(table->Get("pendingKm")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table->Get("cloudSilentSince")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table->Get("notCounted")));
}

TEST(DriveState, RefusesKeysItDoesNotHaveAndValuesOfAnotherType) {
    DriveState table;
    EXPECT_THROW(table.Set("Phase", std::string("Attente")), std::out_of_range);  // keys are case-sensitive
    EXPECT_THROW(table.Set("extra", true), std::out_of_range);
    EXPECT_THROW((void)table.Get("Stop"), std::out_of_range);
    // Text is never converted on the way in, not even "True" for a boolean key, although that is
    // how a boolean prints.
    EXPECT_THROW(table.Set("km", std::string("1,5")), std::invalid_argument);
    EXPECT_THROW(table.Set("stop", std::string("True")), std::invalid_argument);
    // Whether a key may hold no value is decided per key: phase refuses it here, while detected
    // accepts it below.
    EXPECT_THROW(table.Set("phase", DriveValue{}), std::invalid_argument);
    // The client's accessors read a key the table lacks as absent.
    EXPECT_EQ(S(&table, "Phase"), "");
    EXPECT_FALSE(Flag(&table, "Stop"));
    EXPECT_EQ(H(&table, "Assist"), nullptr);
    EXPECT_NO_THROW(table.Set("detected", DriveValue{}));
    EXPECT_NO_THROW(table.Set("assist", DriveEntryPtr{}));  // a null entry is none
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table.Get("assist")));
    // The Cloud's silence is a time or none, never a text or a number.
    EXPECT_NO_THROW(table.Set("cloudSilentSince", DriveTime{std::chrono::seconds{1700000000}}));
    EXPECT_EQ(S(&table, "cloudSilentSince"), "2023-11-14T22:13:20Z");
    EXPECT_NO_THROW(table.Set("cloudSilentSince", DriveValue{}));
    // The very text printed two checks above is refused as input; only a time point or no value
    // gets in.
    EXPECT_THROW(table.Set("cloudSilentSince", std::string("2023-11-14T22:13:20Z")), std::invalid_argument);
    EXPECT_THROW(table.Set("cloudSilentSince", 0.0), std::invalid_argument);
    EXPECT_THROW(table.Set("pendingKm", DriveValue{}), std::invalid_argument);
    EXPECT_THROW(table.Set("notCounted", 1.5), std::invalid_argument);
}

TEST(DriveStateAccessors, ReadAMissingTableAsEmptyTextAndFalse) {
    const std::shared_ptr<DriveState> none;
    EXPECT_EQ(S(none, "phase"), "");
    EXPECT_FALSE(Flag(none, "uncertain"));
    EXPECT_EQ(H(none, "assist"), nullptr);
    EXPECT_TRUE(Matches(nullptr).empty());
}

TEST(DriveStateAccessors, FlagIsTrueOnlyForABooleanTrue) {
    DriveState table;
    table.Set("seq", std::int64_t{1});
    // An integer 1 is not taken as true, so nothing but a stored boolean can raise a flag.
    EXPECT_FALSE(Flag(&table, "seq"));
    EXPECT_FALSE(Flag(&table, "phase"));
    table.Set("stop", true);
    EXPECT_TRUE(Flag(&table, "stop"));

    const auto entry = DriveEntry::Make({{"text", std::string("True")}, {"one", std::int64_t{1}}, {"yes", true}});
    EXPECT_FALSE(Flag(entry, "text"));
    EXPECT_FALSE(Flag(entry, "one"));
    // A field the entry does not have reads as false instead of throwing, just as a missing table
    // key does.
    EXPECT_FALSE(Flag(entry, "absent"));
    EXPECT_TRUE(Flag(entry, "yes"));
}

TEST(DriveStateAccessors, SFormatsCultureIndependently) {
    DriveState table;
    table.Set("km", 1234.5);
    // The decimal separator is a point and thousands are not grouped, whatever the locale of the
    // machine.
    EXPECT_EQ(S(&table, "km"), "1234.5");
    const auto at = std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}};
    const auto entry = DriveEntry::Make({{"at", at}, {"matches", std::vector<std::string>{"A12", "B7"}}});
    EXPECT_EQ(S(entry, "at"), "2027-01-15T08:00:00Z");
    EXPECT_EQ(S(entry, "matches"), "A12 B7");
    table.Set("assist", entry);
    // A nested entry has no text form of its own, so it reads as empty text, and the pointer that
    // comes back is the one stored.
    EXPECT_EQ(S(&table, "assist"), "");
    EXPECT_EQ(H(&table, "assist"), entry);
    EXPECT_EQ(H(&table, "phase"), nullptr);
}

TEST(DriveStateAccessors, MatchesDeduplicatesAndSortsByUtf16CodeUnit) {
    // U+1F600 is written with surrogates (D83D DE00) and so sorts before
    // U+FF21, although its UTF-8 bytes sort after.
    const auto conflict = DriveEntry::Make(
        {{"kind", std::string("conflit")},
         {"matches", std::vector<std::string>{"B7", "A12", "B7", "10", "\uFF21", "\U0001F600", "A12"}}});
    // Seven inputs shrink to five. The order compares code units and not numbers or lengths: "10"
    // comes first because '1' (0x31) is below 'A' (0x41).
    EXPECT_EQ(Matches(conflict), (std::vector<std::string>{"10", "A12", "B7", "\U0001F600", "\uFF21"}));

    const auto unknown = DriveEntry::Make({{"kind", std::string("inconnu")}});
    EXPECT_TRUE(Matches(unknown).empty());
}

TEST(DriveState, AReaderKeepsTheEntryItTookWhenANewOneIsPublished) {
    DriveState table;
    table.Set("assist", DriveEntry::Make({{"id", std::string("first")}, {"numero_omsi", std::string("101")}}));
    // Holding the pointer keeps the first entry alive after the table has moved on to the second,
    // so its fields can be read together without mixing two publications.
    const DriveEntryPtr taken = H(&table, "assist");
    table.Set("assist", DriveEntry::Make({{"id", std::string("second")}, {"numero_omsi", std::string("202")}}));
    EXPECT_EQ(S(taken, "id"), "first");
    EXPECT_EQ(S(taken, "numero_omsi"), "101");
    EXPECT_EQ(S(H(&table, "assist"), "numero_omsi"), "202");
}

TEST(DriveState, RevisionIncrementsFromSeveralThreadsAreNeverLost) {
    DriveState table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads of 5000 increments must give exactly 20000. An increment made of a separate
        // read and write would lose some when two threads read the same value.
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) table.IncrementAssociationsRevision();
        });
    }
    // A concurrent writer of other keys must not disturb the count.
    threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) table.Set("info", std::to_string(i));
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(table.Integer("associationsRevision"), 20000);
}

}  // namespace
}  // namespace norvale::engine
