/*
 * Builds tables from a few bus records with GridTable and checks the view, proxy and model it
 * returns. Column reads cells back through the proxy, so a sorted result is compared in display
 * order. Tests that measure heights, widths or pixels call Page::Show first, because geometry is
 * settled by the events it processes. The tests that sort decimals fix the process culture with a
 * CultureGuard, since the same text can be a number in one culture and plain text in another. A
 * QApplication has to exist before a test creates its Page.
 */
#include "client/status/grid_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "client/status/grid_parts.h"
#include "client/status/status_rules.h"
#include "client/status/tests/culture_guard.h"

namespace norvale::client {
namespace {

// A page stand-in that owns what GridTable adds to it.
struct Page {
    // Declared before stack, whose initialiser takes its address. As the parent widget it also
    // deletes the layout and the widgets added to it when the Page goes out of scope.
    QWidget host;
    QVBoxLayout* stack = new QVBoxLayout(&host);

    // Gathers the text of every QLabel below host, at whatever depth, so a test can look for a
    // note without knowing where GridTable puts it.
    QStringList Notes() const {
        QStringList texts;
        for (const QLabel* label : host.findChildren<QLabel*>()) texts.append(label->text());
        return texts;
    }
    // The 500 pixel height leaves room for the tallest table used here, 300. Events are processed
    // at once so that layouts and column widths are final when the caller reads them.
    void Show(int width) {
        host.resize(width, 500);
        host.show();
        QApplication::processEvents();
    }
};

// Decodes the literals as UTF-8, so accented headers and states compare correctly.
QStringList L(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list.append(QString::fromUtf8(text));
    return list;
}

// Bus 101 is the one record both available and in reserve, so it is the one whose state changes
// when the fleet rule is on.
std::vector<Record> Fleet() {
    return {
        D("numero", "101", "modele", "IVECO Crossway POP", "statut", "Disponible", "affectation", "reserve"),
        D("numero", "102", "modele", "Heuliez Crealis CNG 12", "statut", "En service", "affectation", "Dépôt Centre"),
        D("numero", "104", "modele", "IVECO Urbanway 12", "statut", "Atelier", "affectation", "Atelier"),
    };
}

// Goes through the proxy rather than the model: after a sort the model keeps its order while the
// proxy rows follow the display.
QStringList Column(const Grid& grid, int column) {
    QStringList texts;
    for (int r = 0; r < grid.proxy->rowCount(); ++r) texts.append(grid.proxy->index(r, column).data().toString());
    return texts;
}

// A column is written "header|key": the left part becomes the header text, the right part the
// record member, kept under kColumnKeyRole.
TEST(GridTable, ModelHoldsOneTextColumnPerKeyInRecordOrder) {
    Page page;
    const Grid grid =
        GridTable(page.stack, Fleet(), L({"N° parc|numero", "Véhicule|modele", "État|statut"}), 300, true);
    EXPECT_EQ(grid.keys, L({"numero", "modele", "statut"}));
    ASSERT_EQ(grid.model->columnCount(), 3);
    EXPECT_EQ(grid.model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("N° parc"));
    EXPECT_EQ(grid.model->headerData(2, Qt::Horizontal, kColumnKeyRole).toString(), QStringLiteral("statut"));
    EXPECT_EQ(grid.view->model(), grid.proxy);
    EXPECT_EQ(grid.proxy->sourceModel(), grid.model);
    // Order received, the fleet state with its reserve rule.
    EXPECT_EQ(Column(grid, 0), L({"101", "102", "104"}));
    // Bus 101 is stored as "Disponible" with the assignment "reserve", hence "Réserve"; the other
    // two keep their own state.
    EXPECT_EQ(Column(grid, 2), L({"Réserve", "En service", "Atelier"}));
    // The same record with the last argument false shows its stored state, which ties the change
    // above to that flag.
    EXPECT_EQ(GridTable(page.stack, Fleet(), L({"État|statut"}), 300, false).model->item(0)->text(),
              QStringLiteral("Disponible"));

    // Editing is barred twice, by the view's triggers and by the item flags, and both are checked.
    EXPECT_EQ(grid.view->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(grid.model->item(0, 1)->isEditable());
    EXPECT_EQ(grid.view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(grid.view->alternatingRowColors());
    EXPECT_TRUE(grid.view->isSortingEnabled());
    EXPECT_FALSE(grid.view->verticalHeader()->isVisible());
    EXPECT_EQ(grid.view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

// The heights 200 and 199 pin the switch between the two layouts: 200 still gives 32 pixel rows
// and a 10 pixel gap, 199 gives 25 pixel rows and no gap. The note needs both an empty record list
// and the large layout, so 128 without records shows none.
TEST(GridTable, CompactAndLargeSizesAndTheEmptyNote) {
    const struct {
        int height;
        bool records;
        int row;
        int header;
        int bottomMargin;
        bool note;
    } cases[] = {
        {300, false, 32, 34, 10, true}, {300, true, 32, 34, 10, false}, {200, false, 32, 34, 10, true},
        {199, false, 25, 28, 0, false}, {128, false, 25, 28, 0, false}, {128, true, 25, 28, 0, false},
    };
    for (const auto& c : cases) {
        Page page;
        const std::vector<Record> records = c.records ? Fleet() : std::vector<Record>{};
        const Grid grid = GridTable(page.stack, records, L({"Bus|numero", "État|statut"}), c.height);
        page.Show(600);
        EXPECT_EQ(grid.view->height(), c.height) << c.height;
        EXPECT_EQ(grid.view->verticalHeader()->defaultSectionSize(), c.row) << c.height;
        // Without records there is no row 0 to measure, so the default section size above stands
        // alone.
        if (c.records) {
            EXPECT_EQ(grid.view->rowHeight(0), c.row) << c.height;
        }
        EXPECT_EQ(grid.view->horizontalHeader()->height(), c.header) << c.height;

        ASSERT_EQ(page.stack->itemAt(0)->widget(), grid.view);
        // A compact table adds no spacer after the view. The count is tested first because itemAt
        // returns null past the end, and a missing gap then counts as 0.
        const QSpacerItem* gap = page.stack->count() > 1 ? page.stack->itemAt(1)->spacerItem() : nullptr;
        EXPECT_EQ(gap ? gap->sizeHint().height() : 0, c.bottomMargin) << c.height;
        EXPECT_EQ(page.Notes().contains(QStringLiteral("Aucun élément disponible.")), c.note)
            << c.height << ' ' << c.records;
    }
}

// The expected order has three groups: empty text, numbers by value, then other text. Compared as
// text, "10018,7" would come before "9000".
TEST(GridTable, SortsNumbersNumericallyInTheUserCulture) {
    // The cell for 10018.7 reads "10018,7" in French, and the sort has to take that comma as a
    // decimal separator.
    const CultureGuard french(Culture::French());
    Page page;
    const std::vector<Record> records = {
        D("numero", "103", "kilometrage_total", 28500),     D("numero", "102", "kilometrage_total", 10018.7),
        D("numero", "abc", "kilometrage_total", "inconnu"), D("numero", "101", "kilometrage_total", 9000),
        D("numero", "", "kilometrage_total", nullptr),      D("numero", "99", "kilometrage_total", -5.5),
    };
    const Grid grid = GridTable(page.stack, records, L({"Bus|numero", "Km|kilometrage_total"}));
    grid.view->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(Column(grid, 1), L({"", "-5,5", "9000", "10018,7", "28500", "inconnu"}));
    // Descending is the exact reverse, so the empty cell moves to the end and "inconnu" to the
    // top.
    grid.view->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(Column(grid, 1), L({"inconnu", "28500", "10018,7", "9000", "-5,5", ""}));
    // "99" is a number too: it comes before "101" instead of after it.
    grid.view->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(grid, 0), L({"", "99", "101", "102", "103", "abc"}));
}

// The counterpart of the French test: with the invariant culture "10018,7" is not a number, so it
// follows 2.5 and 9000 as text, while "2.5" is read as a number.
TEST(GridTable, OutsideItsCultureADecimalCommaIsText) {
    const CultureGuard invariant(Culture::Invariant());
    Page page;
    const Grid grid = GridTable(page.stack, {D("km", "10018,7"), D("km", "9000"), D("km", "2.5")}, L({"Km|km"}));
    grid.view->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(grid, 0), L({"2.5", "9000", "10018,7"}));
}

TEST(GridTable, BadgeColumnsSortByLabelNeverByColour) {
    Page page;
    const std::vector<Record> records = {
        D("statut", "Resolu", "actif", 0),
        D("statut", "nouveau", "actif", 1),
        D("statut", "EN_SERVICE", "actif", 0),
        D("statut", "atelier", "actif", 1),
    };
    // The cells keep their raw texts; sorting uses the labels Atelier, En service, Nouveau and
    // Résolu, which is why "EN_SERVICE" lands between "atelier" and "nouveau".
    const Grid grid = GridTable(page.stack, records, L({"Statut|statut", "Compte|actif"}));
    grid.view->sortByColumn(0, Qt::AscendingOrder);
    // By colour it would be En service, Résolu, Nouveau, Atelier.
    EXPECT_EQ(Column(grid, 0), L({"atelier", "EN_SERVICE", "nouveau", "Resolu"}));
    // By cell text "0" would come before "1"; by label Actif comes first.
    grid.view->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(Column(grid, 1), L({"1", "1", "0", "0"}));
    // After the sort, row 0 holds a raw "1", and its tooltip gives the label used for sorting.
    EXPECT_EQ(grid.proxy->index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Actif"));
}

TEST(GridTable, PaintsBadgeColumnsAsPillsInTheStateColour) {
    Page page;
    const Grid grid = GridTable(page.stack, {D("numero", "103", "statut", "Resolu")}, L({"Bus|numero", "État|statut"}));
    page.Show(500);
    auto* badge = qobject_cast<BadgeDelegate*>(grid.view->itemDelegateForColumn(1));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->key(), QStringLiteral("statut"));
    // A null column delegate means the column falls back on the view's general one, so plain text
    // columns are not painted as badges.
    EXPECT_EQ(grid.view->itemDelegateForColumn(0), nullptr);
    EXPECT_EQ(grid.proxy->index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Résolu"));
    EXPECT_FALSE(grid.proxy->index(0, 0).data(Qt::ToolTipRole).isValid());

    const QImage image = grid.view->viewport()->grab().toImage();
    // visualRect answers in viewport coordinates, which match the pixels of the grabbed image at a
    // device pixel ratio of 1.
    const QRect textCell = grid.view->visualRect(grid.proxy->index(0, 0));
    const QRect badgeCell = grid.view->visualRect(grid.proxy->index(0, 1));
    // Counts exact colour matches, so the blended pixels on antialiased edges are left out.
    auto count = [&](const QRect& cell, QRgb colour) {
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) n += image.pixel(x, y) == colour;
        }
        return n;
    };
    // The colour #087A43 that StatusColor gives for "Résolu". More than 100 such pixels are asked
    // for, so that a few stray ones cannot pass for a filled pill.
    const QRgb green = qRgb(0x08, 0x7A, 0x43);
    EXPECT_GT(count(badgeCell, green), 100);
    EXPECT_EQ(count(textCell, green), 0);
    // White label text inside the pill.
    EXPECT_GT(count(badgeCell, qRgb(255, 255, 255)), 0);
}

TEST(GridTable, ColumnsAreSizedForTheirContent) {
    const QStringList columns = L({"Bus|numero", "Véhicule|modele", "Lieu|affectation", "État|statut"});
    // The view is cast to GridView because NeededWidth, the width a column's content asks for, is
    // not part of QTableView.
    const auto needed = [](const Grid& grid, int column) {
        return qobject_cast<const GridView*>(grid.view)->NeededWidth(column);
    };
    {
        // Room to spare: every column shows its content whole and the model,
        // the widest text, takes what is left.
        Page page;
        const Grid grid = GridTable(page.stack, Fleet(), columns, 300, true);
        page.Show(900);
        const QHeaderView* header = grid.view->horizontalHeader();
        int sum = 0;
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(header->sectionSize(c), needed(grid, c)) << c;
            sum += header->sectionSize(c);
        }
        // Widths that add up to the viewport leave neither an empty strip on the right nor a need
        // to scroll sideways.
        EXPECT_EQ(sum, grid.view->viewport()->width());
        for (const int c : {0, 2, 3}) {
            // The other columns may exceed their need only to reach the header's minimum, so the
            // spare width cannot be shared out among them.
            EXPECT_LE(header->sectionSize(c), std::max(needed(grid, c), header->minimumSectionSize())) << c;
        }
        EXPECT_GT(header->sectionSize(1), needed(grid, 1));
        // The user may resize, never below the minimum.
        grid.view->horizontalHeader()->resizeSection(1, 20);
        EXPECT_EQ(header->sectionSize(1), GridView::kTextMinimumWidth);
    }
    {
        // Short of room: the number, the place and the badge keep what they
        // need; the model gives way.
        Page page;
        const Grid grid = GridTable(page.stack, Fleet(), columns, 300, true);
        page.Show(420);
        const QHeaderView* header = grid.view->horizontalHeader();
        for (const int c : {0, 2, 3}) EXPECT_GE(header->sectionSize(c), needed(grid, c)) << c;
        EXPECT_LT(header->sectionSize(1), needed(grid, 1));
        EXPECT_GE(header->sectionSize(1), GridView::kTextMinimumWidth);
    }
    {
        // Far too narrow: nothing goes below its minimum.
        Page page;
        // The badge is column 1 here, between two text columns, so the expected minimums differ by
        // kind of column and not by position.
        const Grid grid = GridTable(page.stack, Fleet(), L({"Bus|numero", "État|statut", "Lieu|affectation"}));
        page.Show(150);
        const QHeaderView* header = grid.view->horizontalHeader();
        EXPECT_EQ(header->sectionSize(0), GridView::kTextMinimumWidth);
        EXPECT_EQ(header->sectionSize(1), BadgeDelegate::kMinimumWidth);
        EXPECT_EQ(header->sectionSize(2), GridView::kTextMinimumWidth);
        grid.view->horizontalHeader()->resizeSection(1, 90);
        EXPECT_EQ(header->sectionSize(1), BadgeDelegate::kMinimumWidth);
    }
    {
        // A cell edited in place that needs more room gets it.
        Page page;
        const Grid grid = GridTable(page.stack, Fleet(), columns, 300, true);
        page.Show(900);
        const int before = grid.view->horizontalHeader()->sectionSize(2);
        // Edits the model's own item, the place of the first bus; the view has to pick the change
        // up through the proxy.
        grid.model->item(0, 2)->setText(QStringLiteral("Dépôt Centre — quai de réserve nord"));
        // Lets any refit queued by the edit run before the width is read again.
        QApplication::processEvents();
        EXPECT_GT(grid.view->horizontalHeader()->sectionSize(2), before);
        EXPECT_GE(grid.view->horizontalHeader()->sectionSize(2), needed(grid, 2));
    }
}

}  // namespace
}  // namespace norvale::client
