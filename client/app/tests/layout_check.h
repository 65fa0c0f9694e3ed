#pragma once

#include <QString>
#include <QStringList>

namespace norvale::client {
class Interface;
}

namespace norvale::client::testing {

// Lays the window out as a user's first look would (deferred deletions and
// layout requests handled, one paint).
void LayOutNow(Interface& window);

// What a user would find cut on the page shown, one line per fault:
// - a visible widget that sticks out of one of its parents (a card too short
//   for its content, a row wider than its column, the canvas edge): the
//   parent clips it, and neither scrolls;
// - a label whose text needs more room than it has;
// - a button whose text needs more room than it has;
// - the page's last widget out of sight with the view scrolled to its end.
// Lists inside a scrolling part of their own (tables, the sidebar) are left
// to that part.
QStringList CutWidgets(Interface& window);

// How far the page shown runs past its view, in canvas units (0 when it fits).
int Overflow(Interface& window);

// The pages laid out to be one screen. The others put a full list above its
// forms (synchronisation, workshop, reports, logbook, accounts, personal
// associations) and scroll as a whole.
bool MeantToFit(bool administration, const QString& page);

}  // namespace norvale::client::testing
