/*
 * Routes registry, process and message-box work for the pages through one object, and builds form
 * pieces they share. A port that was supplied at construction takes the call; an empty one falls
 * through to the platform function. The form helpers work in pairs of build and read: InviteFields
 * creates the inputs that InviteBody later checks and turns into a request record, and
 * AccountChoice returns the function that reads its own list.
 */
#include "client/pages/page_services.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>

#include "client/theme/builders.h"

#include "client/shell/interface.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/user_registry.h"

namespace norvale::client {

// Parented to the window, so Qt destroys this object with it. The references are kept as given and
// must stay valid for that long.
PageServices::PageServices(Interface& window_, platform::MessageBoxes& boxes_, Sessions& sessions_, DriveHost& host_,
                           cloud::ApiSettings api_, PagePorts ports_)
    : QObject(&window_),
      window(window_),
      boxes(boxes_),
      sessions(sessions_),
      host(host_),
      api(std::move(api_)),
      ports(std::move(ports_)) {}

platform::UserRegistry& PageServices::Registry() const {
    return ports.registry != nullptr ? *ports.registry : platform::SystemRegistry();
}

// An empty std::function tests false, so the platform lookup runs unless a port was set.
bool PageServices::ProcessRunning(std::string_view imageName) const {
    return ports.processRunning ? ports.processRunning(imageName) : platform::ProcessExists(imageName);
}

void PageServices::StartDetached(const platform::ChildSpec& child) const {
    if (ports.startDetached) {
        ports.startDetached(child);
    } else {
        platform::StartDetached(child);
    }
}

void PageServices::Plain(const QString& text) const { boxes.Tell(text.toStdString()); }

bool PageServices::AskConfirmation(const QString& text) const { return boxes.Ask(text.toStdString(), "Confirmation"); }

// The column has no parent yet; the caller must place it in a window. Zero margins and spacing
// leave the gaps to the cards themselves.
QWidget* CardColumn(QVBoxLayout*& stack) {
    auto* column = new QWidget;
    stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    return column;
}

void EmptyLayout(QLayout* layout) {
    if (layout == nullptr) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden and detached at once so the refilled layout never shows old and new widgets
            // together; the deletion itself waits for the event loop.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            EmptyLayout(child);
            // A nested layout is its own layout item, so child and item are the same object. The
            // continue skips the second delete below.
            delete child;
            continue;
        }
        delete item;
    }
}

InviteForm InviteFields(QBoxLayout* card, const QString& objectPrefix) {
    const auto field = [card, &objectPrefix](const QString& label, int length, const QString& name) {
        auto* input = qobject_cast<QLineEdit*>(Input(card, label));
        input->setMaxLength(length);
        input->setObjectName(objectPrefix + name);
        return input;
    };
    // Braced initialisers run left to right, which fixes the order of the fields on the card.
    return {field(QStringLiteral("Identifiant"), 32, QStringLiteral("Identifier")),
            field(QStringLiteral("Nom affiché"), 80, QStringLiteral("Name")),
            field(QStringLiteral("Adresse email"), 254, QStringLiteral("Email"))};
}

std::optional<Record> InviteBody(const InviteForm& form) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{3,32}$"));
    const QString id = form.identifier->text().trimmed();
    const QString shown = form.name->text().trimmed();
    const QString address = form.email->text().trimmed();
    // Checked after trimming: "ab" fails the three-character minimum, while "jean_01" passes. The
    // address only needs an "@" here.
    if (!pattern.match(id).hasMatch() || shown.size() < 2 || !address.contains(QLatin1Char('@'))) return std::nullopt;
    return D("identifiant", id.toStdString(), "nom_affiche", shown.toStdString(), "email", address.toStdString());
}

std::function<std::optional<Record>()> AccountChoice(QBoxLayout* card, const std::vector<Record>& rows,
                                                     const QString& objectName) {
    QStringList options;
    for (const Record& row : rows)
        options << QString::fromStdString(Val(row, "identifiant")) + QStringLiteral(" — ") +
                       QString::fromStdString(Val(row, "etat_affiche"));
    QComboBox* accounts = Choice(card, QStringLiteral("Compte"), options);
    accounts->setObjectName(objectName);
    // The rows are copied in the order of the entries, so the index finds its record. An empty
    // list has index -1 and yields nullopt. The combo box must outlive this function.
    return [accounts, rows]() -> std::optional<Record> {
        const int index = accounts->currentIndex();
        if (index < 0 || index >= static_cast<int>(rows.size())) return std::nullopt;
        return rows[static_cast<std::size_t>(index)];
    };
}

}  // namespace norvale::client
