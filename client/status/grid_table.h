#pragma once

#include <QBoxLayout>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableView>
#include <vector>

#include "common/record/record.h"

namespace norvale::client {

// The one table of records every page uses. Column specifications are
// "Header|key"; badge keys are shown as pills. The model holds one text
// column per key (named after the key, in the item's Qt::UserRole+1 header
// data), the proxy sorts (numerically when both cells are numbers in the
// user's culture) and is what callers filter; the fleet refresh edits the
// model in place.
struct Grid {
    QTableView* view = nullptr;
    QStandardItemModel* model = nullptr;
    QSortFilterProxyModel* proxy = nullptr;
    QStringList keys;
};

// Adds the grid to panel (and, when it is large, its bottom margin and the
// empty note); with no panel the caller places grid.view itself.
Grid GridTable(QBoxLayout* panel, const std::vector<Record>& records, const QStringList& columns, int height = 300,
               bool fleetStatus = false);

}  // namespace norvale::client
