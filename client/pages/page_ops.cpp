/*
 * Gives form pages their shared steps: session-bound buttons, message boxes, the choice of a
 * vehicle, and the write that ends a form. BusChoice, ValidBus and BusNumber rely on one rule,
 * that an item's index is also the vehicle's index in window.fleet. Saved sends the body, then
 * shows the answer and navigates.
 */
#include "client/pages/page_ops.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <algorithm>

#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "platform/message_box.h"

namespace norvale::client {

QPushButton* ActionButton(const PageContext& page, const QString& label, std::function<void()> action, bool privileged,
                          bool primary, const QString& glyph) {
    QPushButton* button = B(label, std::move(action), primary, glyph);
    const Interface& window = page.window;
    const bool session = privileged ? window.manager.has_value() : window.driver.has_value();
    button->setEnabled(!window.demo && session);
    return button;
}

bool Confirm(const PageContext& page, const QString& message, const QString& caption) {
    return page.boxes.Ask(message.toStdString(), caption.toStdString());
}

void Tell(const PageContext& page, const QString& text) { page.boxes.Tell(text.toStdString()); }

bool IsFleetNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{3,7}$"));
    return pattern.match(text).hasMatch();
}

bool ValidBus(const Interface& window, const QComboBox* choice) {
    if (choice == nullptr) return false;
    const int index = choice->currentIndex();
    // The index is -1 when nothing is selected, and it is compared with the present list because
    // the fleet may have become shorter since the drop-down was filled.
    if (index < 0 || static_cast<std::size_t>(index) >= window.fleet.size()) return false;
    return IsFleetNumber(QString::fromStdString(Val(window.fleet[static_cast<std::size_t>(index)], "numero")));
}

QString BusNumber(const Interface& window, const QComboBox* choice) {
    // This check must come first: it rules out a null choice and keeps the index below within the
    // list.
    if (!ValidBus(window, choice)) return {};
    return QString::fromStdString(Val(window.fleet[static_cast<std::size_t>(choice->currentIndex())], "numero"));
}

QComboBox* BusChoice(const Interface& window, QBoxLayout* panel, const QString& label) {
    QStringList options;
    for (const Record& vehicle : window.fleet) {
        options << QString::fromStdString(Val(vehicle, "numero")) + QStringLiteral(" — ") +
                       QString::fromStdString(Val(vehicle, "modele"));
    }
    return Choice(panel, label, options);
}

QString SavedText(const Record& answer) {
    QString text = QString::fromStdString(Val(answer, "message"));
    const QString discord = QString::fromStdString(Val(answer, "notification_discord"));
    // A message "Fait." with a notification "envoyée" gives "Fait." and, on the next line,
    // "Notification Discord : envoyée".
    if (!discord.isEmpty()) text += QStringLiteral("\nNotification Discord : ") + discord;
    return text.isEmpty() ? QStringLiteral("Action enregistrée.") : text;
}

void Saved(const PageContext& page, const std::string& route, Record body, bool privileged,
           const QString& destination) {
    // The callback keeps its own copy, so it does not depend on the caller's context still
    // existing when the answer arrives.
    PageContext context = page;
    page.sessions.WriteCloud(route, std::move(body), privileged, [context, destination](const Record& answer) {
        Tell(context, SavedText(answer));
        context.window.Navigate(destination);
    });
}

// A QLineEdit enforces the limit itself; a QPlainTextEdit has no such setting and is cut after
// each change. Other widgets are left alone.
void LimitLength(QWidget* field, int limit) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setMaxLength(limit);
        return;
    }
    auto* text = qobject_cast<QPlainTextEdit*>(field);
    if (text == nullptr) return;
    QObject::connect(text, &QPlainTextEdit::textChanged, text, [text, limit] {
        const QString content = text->toPlainText();
        if (content.size() <= limit) return;
        QTextCursor cursor = text->textCursor();
        // setPlainText moves the cursor to the start, so its place is kept first. With a limit of
        // 500 and the cursor at 520 after a paste, it returns to 500. The nested textChanged stops
        // at the size test.
        const int position = std::min(cursor.position(), limit);
        text->setPlainText(content.left(limit));
        cursor = text->textCursor();
        cursor.setPosition(position);
        text->setTextCursor(cursor);
    });
}

void OpenAssociation(Interface& window, const QString& target, bool detect) {
    if (window.busy || !window.admin) return;
    // Both values are set before Navigate so that the page it opens can find them.
    window.associationTarget = target;
    window.associationFromDetection = detect;
    window.Navigate(QStringLiteral("sync"));
}

}  // namespace norvale::client
