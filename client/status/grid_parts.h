#pragma once

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

// The pieces GridTable puts together; open to tests and to the pages that
// refresh or filter a grid.
namespace norvale::client {

// The header data role that names a column's record member.
inline constexpr int kColumnKeyRole = Qt::UserRole + 1;

// Sorts numerically when both cells are numbers in the user's culture (so
// "9000" comes before "10018,7" in French), otherwise by text; badge columns
// compare their labels, never their colours. Empty cells come first, then
// numbers, then other texts, which keeps the order consistent when a column
// mixes them. Badge cells give their label as tooltip.
class GridProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit GridProxy(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Shows only the rows whose cell in one of the columns named by keys
    // contains text, character for character (letter case ignored, accents
    // not; badge cells by their label); an empty text shows every row. The
    // filter belongs to the proxy, so rows edited in place stay filtered.
    void SetContainsFilter(const QString& text, const QStringList& keys);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString KeyOf(int column) const;

    QString containsText_;
    QStringList containsKeys_;
};

// A badge cell: a rounded pill in the label's colour holding the label in
// white semi-bold 14, cut with an ellipsis.
class BadgeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 110;

    BadgeDelegate(QString key, QObject* parent);

    const QString& key() const { return key_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QString key_;
};

// The table view: each column one share of the free width, never below its
// own minimum; the user may resize columns until the view's width changes.
class GridView : public QTableView {
    Q_OBJECT

public:
    static constexpr int kTextMinimumWidth = 75;

    explicit GridView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setColumnMinimums(std::vector<int> minimums);
    // Sizes the columns for their content: each keeps what its header and
    // cells need, the widest text column takes the rest of the width or, when
    // the row is too wide, gives way first.
    void FitColumns();
    // What a column's header and cells need to show whole.
    int NeededWidth(int column) const;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void KeepMinimum(int column, int size);

    std::vector<int> minimums_;
    bool refitQueued_ = false;
};

}  // namespace norvale::client
