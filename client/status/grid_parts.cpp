/*
 * Filters, sorts, paints and sizes a table of text cells. The proxy turns the cells of badge
 * columns into labels before it compares or filters them, and the delegate paints the same labels
 * as pills. The view shares its width through FitColumns, which does nothing until both a model
 * and the column minimums are set; it runs when the minimums are set, when the viewport is resized
 * and, queued, after model changes.
 */
#include "client/status/grid_parts.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "client/status/status_rules.h"
#include "common/culture.h"

namespace norvale::client {

namespace {

constexpr int kCellPadding = 8;
constexpr int kPillPaddingX = 9;
constexpr int kPillPaddingY = 2;
constexpr double kPillRadius = 10;
constexpr int kPillTextSize = 14;

// Infinities and NaN count as text: a NaN compares false both ways with every number, which would
// break the strict order that sorting needs.
std::optional<double> Number(const QString& text) {
    const std::optional<double> value = Culture::Current().ParseDouble(text.toStdString());
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

QFont PillFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kPillTextSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

GridProxy::GridProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(-1);
}

// Takes a source column; proxy columns can be passed as they are because this proxy drops and
// reorders rows, not columns.
QString GridProxy::KeyOf(int column) const {
    return sourceModel() ? sourceModel()->headerData(column, Qt::Horizontal, kColumnKeyRole).toString() : QString();
}

QVariant GridProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::ToolTipRole && index.isValid()) {
        const QString key = KeyOf(index.column());
        if (IsBadgeKey(key)) return StatusLabel(key, QSortFilterProxyModel::data(index, Qt::DisplayRole).toString());
    }
    return QSortFilterProxyModel::data(index, role);
}

void GridProxy::SetContainsFilter(const QString& text, const QStringList& keys) {
    containsText_ = text;
    containsKeys_ = keys;
    // Runs filterAcceptsRow again over the rows; without it the new text would not show.
    invalidateRowsFilter();
}

// Badge cells are searched by label: for a raw "a verifier", the text "vér" matches "À vérifier"
// and "ver" does not. A text with an empty key list hides every row, since no column is looked at.
bool GridProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (containsText_.isEmpty() || sourceModel() == nullptr) return true;
    for (int column = 0; column < sourceModel()->columnCount(sourceParent); ++column) {
        const QString key = KeyOf(column);
        if (!containsKeys_.contains(key)) continue;
        QString cell = sourceModel()->data(sourceModel()->index(sourceRow, column, sourceParent)).toString();
        if (IsBadgeKey(key)) cell = StatusLabel(key, cell);
        if (cell.contains(containsText_, Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool GridProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    QString a = sourceModel()->data(left, sortRole()).toString();
    QString b = sourceModel()->data(right, sortRole()).toString();
    const QString key = KeyOf(left.column());
    if (IsBadgeKey(key)) {
        a = StatusLabel(key, a);
        b = StatusLabel(key, b);
    }
    const std::optional<double> x = Number(a);
    const std::optional<double> y = Number(b);
    auto rank = [](const QString& text, const std::optional<double>& number) {
        return text.isEmpty() ? 0 : number ? 1 : 2;
    };
    // The rank prevents cycles. Compared pair by pair, 9 comes before 10 as numbers, but "10"
    // comes before "5a" and "5a" before "9" as texts.
    const int ra = rank(a, x);
    const int rb = rank(b, y);
    if (ra != rb) return ra < rb;
    if (ra == 1) return *x < *y;
    // Folded first because localeAwareCompare has no option to ignore case.
    const int order = isSortLocaleAware() ? QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded())
                                          : QString::compare(a, b, sortCaseSensitivity());
    return order < 0;
}

BadgeDelegate::BadgeDelegate(QString key, QObject* parent) : QStyledItemDelegate(parent), key_(std::move(key)) {}

void BadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Kept before the text is cleared: the label and the colour are both derived from the raw
    // value.
    const QString raw = cell.text;
    // The cell's own background (alternate rows, selection) without its text.
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    const QFont font = PillFont(option.font);
    const QFontMetrics metrics(font);
    const QRect inner = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
    const int room = inner.width() - 2 * kPillPaddingX;
    // A cell 110 wide leaves 110 - 16 - 18 = 76 for the letters. With no room left, only the
    // background is drawn.
    if (room <= 0) return;
    const QString text = metrics.elidedText(StatusLabel(key_, raw), Qt::ElideRight, room);
    const int width = metrics.horizontalAdvance(text) + 2 * kPillPaddingX;
    const int height = std::min(metrics.height() + 2 * kPillPaddingY, option.rect.height());
    const QRectF pill(inner.left(), option.rect.top() + (option.rect.height() - height) / 2.0, width, height);

    // The view uses this painter for other cells too, so the pen, font and antialiasing must not
    // outlast this one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(pill, kPillRadius, kPillRadius);
    painter->fillPath(shape, BadgeColor(key_, raw));
    painter->setPen(QColor(Qt::white));
    painter->setFont(font);
    painter->drawText(pill.adjusted(kPillPaddingX, 0, -kPillPaddingX, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// Must follow the font and paddings of paint. These add 2 * (9 + 8) = 34, so a label 60 wide needs
// 94 and gets the minimum of 110, while one of 100 gets 134.
QSize BadgeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics metrics(PillFont(option.font));
    const QString label = StatusLabel(key_, index.data(Qt::DisplayRole).toString());
    const int width = metrics.horizontalAdvance(label) + 2 * (kPillPaddingX + kCellPadding);
    return {std::max(width, kMinimumWidth), metrics.height() + 2 * kPillPaddingY};
}

GridView::GridView(QWidget* parent) : QTableView(parent) {
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(kTextMinimumWidth);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) { KeepMinimum(column, size); });
}

void GridView::setColumnMinimums(std::vector<int> minimums) {
    minimums_ = std::move(minimums);
    FitColumns();
}

// resizeSection emits sectionResized again and comes back here with size equal to the minimum; the
// strict comparison ends the loop. Columns without a minimum yet are left alone.
void GridView::KeepMinimum(int column, int size) {
    if (column >= 0 && static_cast<std::size_t>(column) < minimums_.size() && size < minimums_[column]) {
        horizontalHeader()->resizeSection(column, minimums_[column]);
    }
}

void GridView::FitColumns() {
    const int count = static_cast<int>(minimums_.size());
    if (count == 0 || model() == nullptr) return;
    const int free = viewport()->width();
    // What each column's header and cells need, never less than its minimum.
    std::vector<int> widths(count);
    int informative = -1;
    for (int c = 0; c < count; ++c) {
        widths[c] = std::max(minimums_[c], NeededWidth(c));
        // The widest text column carries the row's meaning (a model, a
        // comment): it is the one that stretches and, short of room, gives way.
        if (minimums_[c] == kTextMinimumWidth && (informative < 0 || widths[c] > widths[informative])) {
            informative = c;
        }
    }
    // No column has the text minimum, as when every column is a badge, so the first one stretches
    // and yields.
    if (informative < 0) informative = 0;
    int total = 0;
    for (const int width : widths) total += width;
    // Take minimums 110, 75, 75 and needs 120, 200, 90, in total 410. With 500 free the second
    // column grows to 290; with 300 free it yields 110 and drops to 90.
    if (total <= free) {
        widths[informative] += free - total;
    } else {
        int excess = total - free;
        const int yielded = std::min(excess, widths[informative] - minimums_[informative]);
        widths[informative] -= yielded;
        excess -= yielded;
        // Still too wide: every column gives in proportion to what it holds
        // above its minimum.
        int above = 0;
        for (int c = 0; c < count; ++c) above += widths[c] - minimums_[c];
        if (excess > 0 && above > 0) {
            // With 270 free in the same example, the second column yields 125 down to its minimum
            // and 15 remain. The others hold 10 + 15 above theirs, so the ratio is 0.6 and they
            // end at 114 and 81. Rounding up keeps the sum from exceeding the width. At ratio 1
            // every column is at its minimum and the row may still be wider than the viewport.
            const double ratio = std::min(1.0, static_cast<double>(excess) / above);
            for (int c = 0; c < count; ++c) {
                widths[c] -= static_cast<int>(std::ceil((widths[c] - minimums_[c]) * ratio));
                widths[c] = std::max(widths[c], minimums_[c]);
            }
        }
    }
    for (int c = 0; c < count; ++c) horizontalHeader()->resizeSection(c, widths[c]);
}

// The column hint comes from the column's delegate, so badge columns answer through
// BadgeDelegate::sizeHint.
int GridView::NeededWidth(int column) const {
    return std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column));
}

void GridView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (model == nullptr) return;
    // Cells edited in place (the fleet refresh) may need another share of the
    // width. A refresh edits every cell: the columns are fitted once, after it.
    const auto refit = [this] {
        if (refitQueued_) return;
        refitQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Lowered before the fit, so a change that arrives during it can queue another.
                refitQueued_ = false;
                FitColumns();
            },
            Qt::QueuedConnection);
    };
    connect(model, &QAbstractItemModel::dataChanged, this, refit);
    connect(model, &QAbstractItemModel::rowsInserted, this, refit);
    connect(model, &QAbstractItemModel::rowsRemoved, this, refit);
    connect(model, &QAbstractItemModel::modelReset, this, refit);
    connect(model, &QAbstractItemModel::layoutChanged, this, refit);
}

// Watches the viewport, not the whole widget: its width is what FitColumns shares, and it also
// changes when a vertical scroll bar comes or goes.
bool GridView::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) FitColumns();
    return handled;
}

}  // namespace norvale::client
