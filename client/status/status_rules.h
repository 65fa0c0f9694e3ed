#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <vector>

#include "common/record/record.h"

// One state, one label, one colour: the Cloud writes states as free text, and
// equal states must look equal whatever their written form.
namespace norvale::client {

// Comparison form of a state text: NFD with non-spacing marks dropped,
// invariant lower case, '_' and '-' as spaces, white space folded and trimmed.
QString StatusKey(const QString& text);
// The French label of the raw state found in the member named key.
QString StatusLabel(const QString& key, const QString& raw);
// "#RRGGBB" of a label's colour family.
QString StatusColor(const QString& label);
// The label of a fleet record's state, an available vehicle assigned to the
// reserve showing as "Réserve".
QString FleetStatus(const Record& record);
// The text of one table cell.
QString GridValue(const Record& record, const QString& key, bool fleetStatus);
// Members shown as badges in every table.
bool IsBadgeKey(const QString& key);
// The colour a badge of the member key paints for a cell's text: the
// StatusColor of its StatusLabel, as a colour.
QColor BadgeColor(const QString& key, const QString& raw);

// Self-test of the rules above; throws std::runtime_error naming the first
// rule broken ("Pastille : …", "Couleur : …", "Priorité du statut Cloud.").
void CheckStatusRules();

// The tables the self-test checks, open so that a test can prove each check
// fails where it should.
struct StatusColorCase {
    QString input;
    QString colour;  // "#RRGGBB"
};
struct FleetStatusCase {
    Record record;
    QString expected;
};
struct StatusRuleTables {
    std::vector<StatusColorCase> colours;
    std::vector<FleetStatusCase> fleet;
    // The badge's colour conversion (BadgeColor unless replaced).
    std::function<QColor(const QString& key, const QString& raw)> badgeColor;
};
StatusRuleTables StatusSelfTestTables();
void CheckStatusRules(const StatusRuleTables& tables);

}  // namespace norvale::client
