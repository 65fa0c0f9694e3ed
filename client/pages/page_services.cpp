#include "client/pages/page_services.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "client/shell/interface.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/user_registry.h"

namespace norvale::client {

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

bool PageServices::ProcessRunning(std::string_view imageName) const {
    return ports.processRunning ? ports.processRunning(imageName) : platform::ProcessExists(imageName);
}

void PageServices::StartDetached(const platform::ChildSpec& spec) const {
    if (ports.startDetached) {
        ports.startDetached(spec);
    } else {
        platform::StartDetached(spec);
    }
}

void PageServices::Plain(const QString& text) const {
    boxes.Show({text.toStdString(), "", platform::BoxButtons::Ok, platform::BoxIcon::None});
}

bool PageServices::AskConfirmation(const QString& text) const {
    return boxes.Show({text.toStdString(), "Confirmation", platform::BoxButtons::YesNo, platform::BoxIcon::Question}) ==
           platform::BoxAnswer::Yes;
}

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
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            EmptyLayout(child);
            delete child;
            continue;
        }
        delete item;
    }
}

void LimitLength(QWidget* field, int max) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setMaxLength(max);
        return;
    }
    auto* text = qobject_cast<QPlainTextEdit*>(field);
    if (text == nullptr) return;
    QObject::connect(text, &QPlainTextEdit::textChanged, text, [text, max] {
        const QString current = text->toPlainText();
        if (current.size() <= max) return;
        text->setPlainText(current.left(max));
        text->moveCursor(QTextCursor::End);
    });
}

}  // namespace norvale::client
