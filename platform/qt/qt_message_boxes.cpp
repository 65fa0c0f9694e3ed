/*
 * Shows a message box with Qt and translates the button pressed into a BoxAnswer. Show() chooses
 * the thread, and ShowOnGuiThread() builds and runs the box. A caller on another thread blocks
 * until the answer, so the GUI thread must be processing events and must not be waiting for that
 * caller.
 */
#include "platform/qt/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

namespace norvale::platform {

namespace {

QMessageBox::Icon QtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

BoxAnswer QtMessageBoxes::Show(const BoxRequest& request) {
    // The cast also gives null for a plain QCoreApplication, which cannot show widgets.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) return NativeBoxes()->Show(request);
    // Needed because a blocking queued call to the current thread would deadlock.
    if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request);
    BoxAnswer answer = BoxAnswer::Cancel;
    // The lambda may refer to locals because this call returns only after it has run.
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnGuiThread(request); }, Qt::BlockingQueuedConnection);
    return answer;
}

BoxAnswer QtMessageBoxes::ShowOnGuiThread(const BoxRequest& request) {
    QMessageBox box(parent_.data());
    box.setIcon(QtIcon(request.icon));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(request.text));
    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    if (request.buttons == BoxButtons::YesNo) {
        yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
    } else {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // Without the null test, a null clickedButton() would equal the unset yes pointer of an OK box
    // and answer Yes.
    if (clicked != nullptr && clicked == yes) return BoxAnswer::Yes;
    if (clicked != nullptr && clicked == no) return BoxAnswer::No;
    if (clicked != nullptr && clicked == ok) return BoxAnswer::Ok;
    return BoxAnswer::Cancel;
}

}  // namespace norvale::platform
