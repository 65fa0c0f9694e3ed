/*
 * Builds a list of fault lines, in French, for content that does not fit the window. CutWidgets
 * has LayOutNow settle the geometry, then holds the visible widgets outside item views against
 * their ancestors, and labels and buttons also against the room their text needs. It then scrolls
 * to the end and tests where the page's lowest widget lies. The checks append to one shared list,
 * so an empty result means no fault was found. Overflow settles the window the same way and reads
 * the scroll range.
 */
#include "layout_check.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "client/shell/interface.h"

namespace norvale::client::testing {

namespace {

// One pixel is what rounding a scaled layout may take.
constexpr int kSlack = 1;

QString Describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) text = button->text();
    if (text.isEmpty()) {
        // A composite button or a card names itself through its first label.
        if (const auto* label = widget->findChild<QLabel*>(); label != nullptr && !label->text().isEmpty())
            text = QStringLiteral("… ") + label->text();
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += QLatin1Char('#') + widget->objectName();
    // The two-argument arg fills both places in one pass, so a percent sign in a widget's own text
    // is not taken for a placeholder.
    return text.isEmpty() ? name : QStringLiteral("%1 « %2 »").arg(name, text.simplified().left(60));
}

QRect RectIn(const QWidget* widget, const QWidget* ancestor) {
    // The size is paired with a mapped origin because geometry() counts from the direct parent.
    // mapTo needs ancestor to be a real ancestor of widget.
    return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

// QRect's right and bottom are the last pixels inside, so both sides compare directly: an outer
// width of 100 from 0 ends at 99, and an inner one may end at 100.
bool Contains(const QRect& outer, const QRect& inner) {
    return inner.left() >= outer.left() - kSlack && inner.top() >= outer.top() - kSlack &&
           inner.right() <= outer.right() + kSlack && inner.bottom() <= outer.bottom() + kSlack;
}

// The viewport of a scrolling part: what is inside it is meant to be cut and scrolled.
bool IsScrollViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget;
}

bool InsideItemView(const QWidget* widget) {
    // The climb starts at the parent, so the item view itself is still checked and its contents
    // are skipped.
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractItemView*>(up) != nullptr) return true;
    }
    return false;
}

// The widget's own rectangle is compared with one ancestor after another, and the nearest one that
// cuts it gives the single line reported.
void CheckParents(const QWidget* widget, const QWidget* canvas, QStringList& cut) {
    const QWidget* child = widget;
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && child != canvas;
         child = parent, parent = parent->parentWidget()) {
        // Tested before the comparison, since scrolled content may exceed its viewport; containers
        // below the viewport have been compared by then.
        if (IsScrollViewport(parent)) return;
        if (!Contains(parent->rect(), RectIn(widget, parent))) {
            cut << QStringLiteral("%1 dépasse de %2").arg(Describe(widget), Describe(parent));
            return;
        }
        if (parent == canvas) return;
    }
}

void CheckLabel(const QLabel* label, QStringList& cut) {
    // Font metrics measure plain text and would count the tags of rich text as characters.
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) return;
    const QRect room = label->contentsRect();
    const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
    // Wrapped text keeps the width and grows downwards, which the height of 100000 leaves room
    // for. In a room of 120×20, text that wraps to 32 high is reported, since 32 > 21.
    const QRect needed =
        QFontMetrics(label->font()).boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
    if (needed.width() > room.width() + kSlack || needed.height() > room.height() + kSlack) {
        cut << QStringLiteral("%1 : texte de %2×%3 dans %4×%5")
                   .arg(Describe(label))
                   .arg(needed.width())
                   .arg(needed.height())
                   .arg(room.width())
                   .arg(room.height());
    }
}

void CheckButton(const QPushButton* button, QStringList& cut) {
    if (button->text().isEmpty()) return;
    const QSize needed = button->sizeHint();
    if (needed.width() > button->width() + kSlack || needed.height() > button->height() + kSlack) {
        // The actual size comes first here and the needed one second, the reverse of CheckLabel's
        // message.
        cut << QStringLiteral("%1 : bouton de %2×%3 pour %4×%5")
                   .arg(Describe(button))
                   .arg(button->width())
                   .arg(button->height())
                   .arg(needed.width())
                   .arg(needed.height());
    }
}

QScrollArea* ContentScroll(const Interface& window) {
    return qobject_cast<QScrollArea*>(window.Find(QStringLiteral("ContentScroll")));
}

}  // namespace

void LayOutNow(Interface& window) {
    // Handling one layout can post further requests, so a single pass may not settle nested
    // widgets.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    QPixmap frame(window.size());
    // Declared after the pixmap, so it is destroyed first and stops painting before its device
    // goes.
    QPainter painter(&frame);
    window.render(&painter);
}

QStringList CutWidgets(Interface& window) {
    LayOutNow(window);
    QWidget* host = window.Find(QStringLiteral("ContentHost"));
    QWidget* canvas = host->window();
    QStringList cut;
    for (QWidget* widget : canvas->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(canvas) || widget->width() <= 0 || widget->height() <= 0) continue;
        if (InsideItemView(widget)) continue;
        CheckParents(widget, canvas, cut);
        // Applies the style's font before the text is measured; CheckParents needs geometry alone
        // and can run earlier.
        widget->ensurePolished();
        if (const auto* label = qobject_cast<QLabel*>(widget)) CheckLabel(label, cut);
        if (const auto* button = qobject_cast<QPushButton*>(widget)) CheckButton(button, cut);
    }

    // The page's lowest widget, with the view at its end, is in sight.
    QScrollArea* scroll = ContentScroll(window);
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QWidget* lowest = nullptr;
    // Starting at -1 ignores widgets that end above the viewport's top. On a tie the first widget
    // found is kept.
    int bottom = -1;
    for (QWidget* widget : host->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(host) || InsideItemView(widget)) continue;
        const int widgetBottom = RectIn(widget, scroll->viewport()).bottom();
        if (widgetBottom > bottom) bottom = widgetBottom, lowest = widget;
    }
    if (lowest != nullptr && bottom > scroll->viewport()->height() + kSlack) {
        cut << QStringLiteral("%1 hors de vue en fin de défilement").arg(Describe(lowest));
    }
    bar->setValue(0);
    return cut;
}

bool MeantToFit(bool administration, const QString& page) {
    static const QStringList driver{QStringLiteral("dashboard"), QStringLiteral("fleet"),    QStringLiteral("report"),
                                    QStringLiteral("reports"),   QStringLiteral("settings"), QStringLiteral("account")};
    static const QStringList administrator{QStringLiteral("dashboard"), QStringLiteral("fleet"),
                                           QStringLiteral("cloud"),     QStringLiteral("discord"),
                                           QStringLiteral("history"),   QStringLiteral("settings")};
    return (administration ? administrator : driver).contains(page);
}

int Overflow(Interface& window) {
    LayOutNow(window);
    // The maximum is the content height less the viewport height: 740 in a view of 600 gives 140.
    return ContentScroll(window)->verticalScrollBar()->maximum();
}

}  // namespace norvale::client::testing
