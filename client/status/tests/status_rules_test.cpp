/*
 * Checks the rules that turn free state texts into comparison keys, labels, colours and table
 * cells. The tests are mostly tables of inputs and expected results, run through the same
 * functions the tables on screen rely on, with the failing input added to the message. The last
 * test turns to the built-in self-test: it breaks one entry at a time in a copy of the self-test's
 * tables and checks which rule the exception names.
 */
#include "client/status/status_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "client/status/tests/culture_guard.h"

namespace norvale::client {
namespace {

// The literals are UTF-8, so accents have to be decoded as such before a comparison.
QString Q(const char* text) { return QString::fromUtf8(text); }

// Separators are folded together with white space: "hors__service" becomes two spaces, then one.
// The no-break space U+00A0 counts as white space as well, and a text of blanks gives an empty
// key.
TEST(StatusKey, FoldsAccentsCaseSeparatorsAndSpaces) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"  Résolu ", "resolu"},
        {"À vérifier", "a verifier"},
        {"EN_SERVICE", "en service"},
        {"en-service", "en service"},
        {"En   service", "en service"},
        {"\tEn\u00A0service\n", "en service"},
        {"Clôturé", "cloture"},
        {"hors__service", "hors service"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusKey(Q(c.text)), Q(c.key)) << c.text;
    // QString treats null and empty as equal, so this checks that a null text gives no characters,
    // not that the result is null.
    EXPECT_EQ(StatusKey(QString()), QString());
}

// One input, a member key with its raw text, and the two results expected from it.
struct LabelCase {
    // The key matters: "1" reads "Actif" under "actif" but stays "1" under "statut".
    const char* key;
    const char* raw;
    const char* label;
    // Texts outside the label table share #34536A, as "Garage" and the dash for an empty state do.
    const char* colour;
};

// Besides the table itself, the cases cover written variants, unknown texts, which are kept but
// trimmed, and the account flag. "Suspendu" under "actif" shows that this column still uses the
// ordinary labels for texts that are not flags.
TEST(StatusLabel, GivesOneLabelAndColourPerState) {
    const LabelCase cases[] = {
        // The label table, every key.
        {"statut", "disponible", "Disponible", "#087A43"},
        {"statut", "en service", "En service", "#075F93"},
        {"statut", "pause", "En pause", "#846000"},
        {"statut", "en pause", "En pause", "#846000"},
        {"statut", "reserve", "Réserve", "#536375"},
        {"statut", "a verifier", "À vérifier", "#A64E12"},
        {"statut", "atelier", "Atelier", "#A64E12"},
        {"statut", "en atelier", "Atelier", "#A64E12"},
        {"statut", "immobilise", "Immobilisé", "#A52D43"},
        {"statut", "resolu", "Résolu", "#087A43"},
        {"statut", "termine", "Terminé", "#087A43"},
        {"statut", "cloture", "Clôturé", "#087A43"},
        {"statut", "interrompu", "Interrompu", "#A52D43"},
        {"statut", "suspendu", "Suspendu", "#A52D43"},
        {"statut", "actif", "Actif", "#087A43"},
        {"statut", "inactif", "Inactif", "#536375"},
        {"statut", "en attente", "En attente", "#846000"},
        {"statut", "en cours", "En cours", "#846000"},
        {"statut", "nouveau", "Nouveau", "#A52D43"},
        {"statut", "ouvert", "Ouvert", "#A52D43"},
        {"statut", "en traitement", "En traitement", "#846000"},
        {"statut", "hors service", "Hors service", "#A52D43"},
        // Written forms of one state.
        {"statut", " EN_SERVICE ", "En service", "#075F93"},
        {"statut", "en-service", "En service", "#075F93"},
        {"statut", "En   service", "En service", "#075F93"},
        {"statut", "RESOLU", "Résolu", "#087A43"},
        {"statut", "Résolu", "Résolu", "#087A43"},
        {"statut", "a-verifier", "À vérifier", "#A64E12"},
        // Outside the tables.
        {"statut", "", "—", "#34536A"},
        {"statut", "   ", "—", "#34536A"},
        {"statut", "Garage", "Garage", "#34536A"},
        {"statut", "  Garage  ", "Garage", "#34536A"},
        // The account flag, only in its own column.
        {"actif", "1", "Actif", "#087A43"},
        {"actif", "true", "Actif", "#087A43"},
        {"actif", "True", "Actif", "#087A43"},
        {"actif", "0", "Inactif", "#536375"},
        {"actif", "False", "Inactif", "#536375"},
        {"actif", "2", "2", "#34536A"},
        {"actif", "Suspendu", "Suspendu", "#A52D43"},
        {"statut", "1", "1", "#34536A"},
        {"statut", "true", "true", "#34536A"},
    };
    for (const LabelCase& c : cases) {
        const QString label = StatusLabel(Q(c.key), Q(c.raw));
        EXPECT_EQ(label, Q(c.label)) << c.key << " / \"" << c.raw << '"';
        // StatusColor takes the label, not the raw text, so the conversion above has to come
        // first.
        EXPECT_EQ(StatusColor(label), Q(c.colour)) << c.key << " / \"" << c.raw << '"';
        // BadgeColor starts from the raw text and does both steps itself; comparing it with the
        // same expected colour keeps the two paths in agreement.
        EXPECT_EQ(BadgeColor(Q(c.key), Q(c.raw)), QColor(Q(c.colour))) << c.key << " / \"" << c.raw << '"';
        // A label converted again stays itself.
        EXPECT_EQ(StatusLabel(Q(c.key), label), label) << c.raw;
    }
}

// Two conditions must meet: the state is "Disponible" and the vehicle is in reserve. The category
// is consulted when the assignment is missing, empty or blank, so "Dépôt Nord" with the category
// "reserve" stays "Disponible".
TEST(FleetStatus, ShowsOnlyAnAvailableVehicleAsInReserve) {
    const struct {
        const char* name;
        Record record;
        const char* state;
    } cases[] = {
        {"available, reserve", D("statut", "Disponible", "affectation", "reserve"), "Réserve"},
        {"accented reserve, any case", D("statut", "Disponible", "affectation", "RÉSERVE"), "Réserve"},
        {"in service wins", D("statut", "En service", "affectation", "reserve"), "En service"},
        {"workshop wins", D("statut", "Atelier", "affectation", "Réserve"), "Atelier"},
        {"category when no assignment", D("statut", "Disponible", "affectation", "", "categorie", "reserve"),
         "Réserve"},
        {"category when blank assignment", D("statut", "Disponible", "affectation", "  ", "categorie", "reserve"),
         "Réserve"},
        {"category when assignment missing", D("statut", "disponible", "categorie", "Reserve"), "Réserve"},
        {"assignment first", D("statut", "Disponible", "affectation", "Dépôt Nord", "categorie", "reserve"),
         "Disponible"},
        {"assignment standards", D("statut", "Disponible", "categorie", "reserve", "affectation", "standards"),
         "Disponible"},
        {"raw label otherwise", D("statut", "EN_PAUSE", "affectation", "Dépôt Centre"), "En pause"},
        {"no state", D("affectation", "reserve"), "—"},
    };
    // The case name is printed on failure, since a Record alone would not tell which rule was
    // being tried.
    for (const auto& c : cases) EXPECT_EQ(FleetStatus(c.record), Q(c.state)) << c.name;
}

// A null member and a missing one both give an empty cell, and a Boolean is written "True". The
// decimal comma in "10018,7" comes from the French culture set by the guard.
TEST(GridValue, IsTheMemberTextInTheUserCultureOrTheFleetState) {
    const CultureGuard french(Culture::French());
    const Record bus = D("numero", "101", "statut", "Disponible", "affectation", "reserve", "kilometrage_total",
                         10018.7, "prochain_entretien", 30000, "suivi_live", true, "note", nullptr);
    const struct {
        const char* key;
        // The flag affects the "statut" cell alone: with it on, "affectation" still shows its
        // stored text.
        bool fleet;
        const char* text;
    } cases[] = {
        {"numero", false, "101"},
        {"kilometrage_total", false, "10018,7"},
        {"prochain_entretien", false, "30000"},
        {"suivi_live", false, "True"},
        {"note", false, ""},
        {"absent", true, ""},
        {"statut", false, "Disponible"},
        {"statut", true, "Réserve"},
        {"affectation", true, "reserve"},
    };
    for (const auto& c : cases) EXPECT_EQ(GridValue(bus, Q(c.key), c.fleet), Q(c.text)) << c.key << ' ' << c.fleet;
}

// The match is exact and case-sensitive. The refused keys include "Statut", the bare prefix
// "etat_" and the longer "statut_permanent", so a looser comparison would fail here.
TEST(IsBadgeKey, NamesTheSixStateMembers) {
    for (const char* key : {"statut", "etat_affiche", "actif", "statut_avant", "statut_apres", "etat"}) {
        EXPECT_TRUE(IsBadgeKey(Q(key))) << key;
    }
    for (const char* key : {"Statut", "numero", "etat_", "", "statut permanent", "statut_permanent"}) {
        EXPECT_FALSE(IsBadgeKey(Q(key))) << key;
    }
}

// Turns the outcome of a self-test run into a text that can be compared. Only std::runtime_error
// is caught; another kind of exception escapes and fails the test.
std::string FailureOf(const StatusRuleTables& tables) {
    try {
        CheckStatusRules(tables);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

// Each broken table starts as a copy of the good one, so a single change accounts for the message.
TEST(CheckStatusRules, PassesAndNamesTheFirstBrokenRule) {
    EXPECT_NO_THROW(CheckStatusRules());
    const StatusRuleTables good = StatusSelfTestTables();
    // The sizes are asserted first because entries are then picked by index, up to colours[7] and
    // fleet[1]; a shorter table would be read past its end.
    ASSERT_EQ(good.colours.size(), 14U);
    ASSERT_EQ(good.fleet.size(), 4U);
    EXPECT_EQ(FailureOf(good), "(no failure)");

    StatusRuleTables badge = good;
    // "Actif" is green, #087A43, so expecting the red #A52D43 must fail at that entry.
    badge.colours[7].colour = QStringLiteral("#A52D43");
    EXPECT_EQ(FailureOf(badge), "Pastille : Actif");

    StatusRuleTables accented = good;
    accented.colours[3].colour = QStringLiteral("#34536A");
    EXPECT_EQ(FailureOf(accented), "Pastille : Réserve");

    // The badge paints through its own conversion: a converter that drifts
    // from the label table is caught even when the labels are right.
    StatusRuleTables conversion = good;
    // Wrong for a single input and otherwise passed on to BadgeColor, so the failure has to name
    // exactly "Immobilise".
    conversion.badgeColor = [](const QString& key, const QString& raw) {
        return raw == QLatin1String("Immobilise") ? QColor(Qt::black) : BadgeColor(key, raw);
    };
    EXPECT_EQ(FailureOf(conversion), "Couleur : Immobilise");
    // An empty std::function must be reported as a broken colour at "Disponible". Calling it would
    // throw std::bad_function_call, which FailureOf does not catch.
    conversion.badgeColor = nullptr;
    EXPECT_EQ(FailureOf(conversion), "Couleur : Disponible");

    StatusRuleTables fleet = good;
    fleet.fleet[1].expected = QStringLiteral("Réserve");
    // A fleet case carries no name, so this message is the general one, whichever entry is broken.
    EXPECT_EQ(FailureOf(fleet), "Priorité du statut Cloud.");
}

}  // namespace
}  // namespace norvale::client
