#pragma once

#include <QBoxLayout>
#include <QString>
#include <QStringList>
#include <vector>

#include "common/record/record.h"

namespace norvale::client {

class DriveHost;
class Interface;

// The dashboard of both spaces, from the window's fleet and payload: a row of
// KPI cards, then fixed-height cards two per row. host gives the signed-in
// driver's engine controls (none in demonstration).
void Dashboard(Interface& window, DriveHost* host);

// Page helpers, open to the tests.
// The payload's key as text, "—" when empty.
QString Metric(const Record& payload, const char* key);
// "—" when missing or null, else the number with digit grouping, one decimal and " km".
QString KmMetric(const Record& payload, const char* key);
// A report whose state is Resolu or Résolu, in any letter case.
bool IsResolved(const Record& row);
// "En attente", "Actif" or "Suspendu" for an account row (a JSON true counts as 1).
QString AccountState(const Record& row);

// A card of fixed height whose frame has the dashboard's padding; returns its content.
QVBoxLayout* FixedCard(Interface& window, const QString& title, const QString& glyph, QBoxLayout* parent, int height);
// A row of equal tiles that navigate; the highlighted one in amber.
void Quick(Interface& window, QBoxLayout* panel, const QStringList& titles, const QStringList& icons,
           const QStringList& pages, int highlighted);
// The map area: an illustration in demonstration, an empty dark box otherwise.
void Map(Interface& window, QBoxLayout* panel, bool administration, int height);

}  // namespace norvale::client
