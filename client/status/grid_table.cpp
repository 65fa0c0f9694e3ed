/*
 * Builds a table from records: column specifications are split into headers and keys, each value
 * is copied as text into an item model, and the sorting proxy and the view are stacked on it. The
 * column minimums come after the model and delegates, because setting them fits the columns at
 * once and the fit measures both. The view is the parent of the model, proxy and delegates, so
 * they live as long as it does.
 */
#include "client/status/grid_table.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QStandardItemModel>

#include "client/status/grid_parts.h"
#include "client/status/status_rules.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

// A height of 199 is compact, 200 is not; compact grids also go without the empty note.
constexpr int kCompactBelow = 200;

struct Sizes {
    int row;
    int header;
    int bottomMargin;
};

Sizes SizesFor(int height) {
    if (height < kCompactBelow) return {25, 28, 0};
    return {32, 34, 10};
}

}  // namespace

Grid GridTable(QBoxLayout* panel, const std::vector<Record>& records, const QStringList& columns, int height,
               bool fleetStatus) {
    auto* view = new GridView;
    Grid grid;
    grid.view = view;

    QStringList headers;
    for (const QString& column : columns) {
        // "Header|key"; a bare word is both.
        const qsizetype bar = column.lastIndexOf(QLatin1Char('|'));
        // "État|statut" gives the header "État" and the key "statut". The split is at the last
        // bar, so a header may hold one itself.
        headers.append(bar < 0 ? column : column.left(bar));
        grid.keys.append((bar < 0 ? column : column.mid(bar + 1)).trimmed());
    }

    grid.model = new QStandardItemModel(static_cast<int>(records.size()), static_cast<int>(columns.size()), view);
    for (int c = 0; c < grid.keys.size(); ++c) {
        grid.model->setHeaderData(c, Qt::Horizontal, headers[c], Qt::DisplayRole);
        grid.model->setHeaderData(c, Qt::Horizontal, grid.keys[c], kColumnKeyRole);
    }
    for (int r = 0; r < static_cast<int>(records.size()); ++r) {
        for (int c = 0; c < grid.keys.size(); ++c) {
            // Badge cells hold the value as GridValue returns it; the proxy and the delegate work
            // out the label when they need it.
            auto* item = new QStandardItem(GridValue(records[r], grid.keys[c], fleetStatus));
            item->setEditable(false);
            grid.model->setItem(r, c, item);
        }
    }

    auto* proxy = new GridProxy(view);
    proxy->setSourceModel(grid.model);
    grid.proxy = proxy;
    view->setModel(proxy);

    const Sizes sizes = SizesFor(height);
    view->setFixedHeight(height);
    view->setAlternatingRowColors(true);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(sizes.row);
    view->verticalHeader()->setDefaultSectionSize(sizes.row);
    view->horizontalHeader()->setFixedHeight(sizes.header);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
    // No sort until the user asks: rows stay in the order received.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the current indicator, so the -1 has to be set before.
    view->setSortingEnabled(true);

    std::vector<int> minimums;
    for (int c = 0; c < grid.keys.size(); ++c) {
        if (IsBadgeKey(grid.keys[c])) {
            // The view does not take ownership of a column delegate through this call; the parent
            // argument is what frees it.
            view->setItemDelegateForColumn(c, new BadgeDelegate(grid.keys[c], view));
            minimums.push_back(BadgeDelegate::kMinimumWidth);
        } else {
            minimums.push_back(GridView::kTextMinimumWidth);
        }
    }
    view->setColumnMinimums(std::move(minimums));

    if (panel) {
        panel->addWidget(view);
        if (sizes.bottomMargin > 0) panel->addSpacing(sizes.bottomMargin);
        if (records.empty() && height >= kCompactBelow) Note(panel, QStringLiteral("Aucun élément disponible."));
    }
    return grid;
}

}  // namespace norvale::client
