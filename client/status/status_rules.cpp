/*
 * Turns raw status words into the labels and colours shown for them. Both tables are searched with
 * a key folded by StatusKey, so variants in case, accents and separators meet in one entry, and
 * the colour is looked up from the label rather than the raw word. A vehicle's state combines its
 * status with its assignment. A self-check runs tables of expected results through these same
 * functions.
 */
#include "client/status/status_rules.h"

#include <QHash>
#include <stdexcept>

#include "client/theme/palette.h"

namespace norvale::client {

namespace {

QString Text(const Record& record, const char* key) { return QString::fromStdString(Val(record, key)); }

// Keys must be written as StatusKey returns them: lower case, no accents, single spaces. An entry
// written otherwise would never be found. Each label must also fold to a key that leads back to
// it, as "À vérifier" does, because labels pass through StatusLabel again.
const QHash<QString, QString>& Labels() {
    static const QHash<QString, QString> labels = {
        {QStringLiteral("disponible"), QStringLiteral("Disponible")},
        {QStringLiteral("en service"), QStringLiteral("En service")},
        {QStringLiteral("pause"), QStringLiteral("En pause")},
        {QStringLiteral("en pause"), QStringLiteral("En pause")},
        {QStringLiteral("reserve"), QStringLiteral("Réserve")},
        {QStringLiteral("a verifier"), QStringLiteral("À vérifier")},
        {QStringLiteral("atelier"), QStringLiteral("Atelier")},
        {QStringLiteral("en atelier"), QStringLiteral("Atelier")},
        {QStringLiteral("immobilise"), QStringLiteral("Immobilisé")},
        {QStringLiteral("resolu"), QStringLiteral("Résolu")},
        {QStringLiteral("termine"), QStringLiteral("Terminé")},
        {QStringLiteral("cloture"), QStringLiteral("Clôturé")},
        {QStringLiteral("interrompu"), QStringLiteral("Interrompu")},
        {QStringLiteral("suspendu"), QStringLiteral("Suspendu")},
        {QStringLiteral("actif"), QStringLiteral("Actif")},
        {QStringLiteral("inactif"), QStringLiteral("Inactif")},
        {QStringLiteral("en attente"), QStringLiteral("En attente")},
        {QStringLiteral("en cours"), QStringLiteral("En cours")},
        {QStringLiteral("nouveau"), QStringLiteral("Nouveau")},
        {QStringLiteral("ouvert"), QStringLiteral("Ouvert")},
        {QStringLiteral("en traitement"), QStringLiteral("En traitement")},
        {QStringLiteral("hors service"), QStringLiteral("Hors service")},
    };
    return labels;
}

const QString kNeutral = QStringLiteral("#34536A");

const QHash<QString, QString>& Colours() {
    static const QHash<QString, QString> colours = [] {
        const struct {
            QString colour;
            QStringList keys;
        } families[] = {
            // available, done
            {QStringLiteral("#087A43"),
             {QStringLiteral("disponible"), QStringLiteral("actif"), QStringLiteral("resolu"),
              QStringLiteral("termine"), QStringLiteral("cloture")}},
            // in service
            {QStringLiteral("#075F93"), {QStringLiteral("en service")}},
            // waiting or in progress
            {QStringLiteral("#846000"),
             {QStringLiteral("en pause"), QStringLiteral("pause"), QStringLiteral("en cours"),
              QStringLiteral("en attente"), QStringLiteral("en traitement")}},
            // to check, in the workshop
            {QStringLiteral("#A64E12"),
             {QStringLiteral("a verifier"), QStringLiteral("atelier"), QStringLiteral("en atelier")}},
            // blocked or needing action
            {QStringLiteral("#A52D43"),
             {QStringLiteral("immobilise"), QStringLiteral("hors service"), QStringLiteral("suspendu"),
              QStringLiteral("ouvert"), QStringLiteral("nouveau"), QStringLiteral("interrompu")}},
            // set aside
            {QStringLiteral("#536375"), {QStringLiteral("reserve"), QStringLiteral("inactif")}},
        };
        QHash<QString, QString> table;
        // Turned from one colour with several keys into one entry per key. A key listed in two
        // families would take the colour of the later one.
        for (const auto& family : families) {
            for (const QString& key : family.keys) table.insert(key, family.colour);
        }
        return table;
    }();
    return colours;
}

}  // namespace

// " À_Vérifier " is trimmed, split into letters and accents, stripped to "A_Verifier", lowered,
// and becomes "a verifier". Form D is needed because a composed "é" is a single letter whose
// accent could not be dropped. simplified comes last since the replacements can leave double
// spaces: "en--service" ends as "en service".
QString StatusKey(const QString& text) {
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_D);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) key.append(c);
    }
    // QString's case mapping is Unicode's own, the same in every locale.
    key = key.toLower();
    key.replace(QLatin1Char('_'), QLatin1Char(' '));
    key.replace(QLatin1Char('-'), QLatin1Char(' '));
    return key.simplified();
}

// Flags are read only under the key "actif": there "1" gives "Actif", while under "statut" it
// stays "1". Giving a label back returns the same label.
QString StatusLabel(const QString& key, const QString& raw) {
    if (key == QLatin1String("actif")) {
        const QString flag = StatusKey(raw);
        if (raw == QLatin1String("1") || flag == QLatin1String("true")) return QStringLiteral("Actif");
        if (raw == QLatin1String("0") || flag == QLatin1String("false")) return QStringLiteral("Inactif");
    }
    const auto found = Labels().constFind(StatusKey(raw));
    if (found != Labels().constEnd()) return *found;
    // An unlisted word keeps its case and accents, and a blank one shows as a dash.
    const QString trimmed = raw.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("—") : trimmed;
}

// A label in no colour family, such as the dash of a blank status, gets kNeutral.
QString StatusColor(const QString& label) { return Colours().value(StatusKey(label), kNeutral); }

QString FleetStatus(const Record& record) {
    const QString raw = Text(record, "statut");
    QString destination = Text(record, "affectation");
    // The category counts only when the assignment is blank: with the assignment "standards", a
    // category "reserve" is ignored.
    if (destination.trimmed().isEmpty()) destination = Text(record, "categorie");
    // Only an available vehicle shows as in reserve: a live or workshop state
    // always wins over the assignment.
    if (StatusKey(raw) == QLatin1String("disponible") && StatusKey(destination) == QLatin1String("reserve")) {
        return QStringLiteral("Réserve");
    }
    return StatusLabel(QStringLiteral("statut"), raw);
}

// With fleetStatus the "statut" cell holds a label instead of the raw word. The pill, sort and
// filter still work on it because StatusLabel maps "Réserve" to itself.
QString GridValue(const Record& record, const QString& key, bool fleetStatus) {
    if (fleetStatus && key == QLatin1String("statut")) return FleetStatus(record);
    return QString::fromStdString(Val(record, key.toStdString()));
}

// An exact match, letter case included. A key added here changes the column's delegate, minimum
// width, tooltip, sorting and filtering together.
bool IsBadgeKey(const QString& key) {
    static const QStringList keys = {QStringLiteral("statut"),       QStringLiteral("etat_affiche"),
                                     QStringLiteral("actif"),        QStringLiteral("statut_avant"),
                                     QStringLiteral("statut_apres"), QStringLiteral("etat")};
    return keys.contains(key);
}

// Goes through the label because the flags are resolved there: "1" under "actif" becomes "Actif"
// and gets #087A43, while looked up directly it would get the neutral colour.
QColor BadgeColor(const QString& key, const QString& raw) { return palette::Parse(StatusColor(StatusLabel(key, raw))); }

StatusRuleTables StatusSelfTestTables() {
    StatusRuleTables tables;
    // The inputs without accents, such as "A verifier", exercise the folding, and "Etat inconnu"
    // the neutral fallback.
    tables.colours = {
        {QStringLiteral("Disponible"), QStringLiteral("#087A43")},
        {QStringLiteral("En service"), QStringLiteral("#075F93")},
        {QStringLiteral("En pause"), QStringLiteral("#846000")},
        {QStringLiteral("Réserve"), QStringLiteral("#536375")},
        {QStringLiteral("A verifier"), QStringLiteral("#A64E12")},
        {QStringLiteral("Atelier"), QStringLiteral("#A64E12")},
        {QStringLiteral("Immobilise"), QStringLiteral("#A52D43")},
        {QStringLiteral("Actif"), QStringLiteral("#087A43")},
        {QStringLiteral("Suspendu"), QStringLiteral("#A52D43")},
        {QStringLiteral("En attente"), QStringLiteral("#846000")},
        {QStringLiteral("Inactif"), QStringLiteral("#536375")},
        {QStringLiteral("Resolu"), QStringLiteral("#087A43")},
        {QStringLiteral("Termine"), QStringLiteral("#087A43")},
        {QStringLiteral("Etat inconnu"), QStringLiteral("#34536A")},
    };
    // The first three rows differ only in status, and just "Disponible" turns into "Réserve". The
    // last shows a filled assignment winning over the category.
    tables.fleet = {
        {D("statut", "Disponible", "affectation", "reserve"), QStringLiteral("Réserve")},
        {D("statut", "En service", "affectation", "reserve"), QStringLiteral("En service")},
        {D("statut", "Atelier", "affectation", "reserve"), QStringLiteral("Atelier")},
        {D("statut", "Disponible", "categorie", "reserve", "affectation", "standards"), QStringLiteral("Disponible")},
    };
    tables.badgeColor = BadgeColor;
    return tables;
}

void CheckStatusRules() { CheckStatusRules(StatusSelfTestTables()); }

// Throws at the first row that does not match, so a normal return means each row passed.
void CheckStatusRules(const StatusRuleTables& tables) {
    const QString key = QStringLiteral("statut");
    for (const StatusColorCase& row : tables.colours) {
        const QString label = StatusLabel(key, row.input);
        if (StatusColor(label).compare(row.colour, Qt::CaseInsensitive) != 0) {
            throw std::runtime_error("Pastille : " + row.input.toStdString());
        }
        // Tables without a colour function get an invalid colour here, so their first colour row
        // fails instead of skipping the test.
        const QColor painted = tables.badgeColor ? tables.badgeColor(key, row.input) : QColor();
        if (!painted.isValid() || painted != palette::Parse(row.colour)) {
            throw std::runtime_error("Couleur : " + row.input.toStdString());
        }
    }
    for (const FleetStatusCase& row : tables.fleet) {
        if (FleetStatus(row.record) != row.expected) throw std::runtime_error("Priorité du statut Cloud.");
    }
}

}  // namespace norvale::client
