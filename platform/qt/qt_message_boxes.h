#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/message_box.h"

namespace norvale::platform {

// QMessageBox for the GUI programs on Linux: plain text (a Cloud message with
// "<" must not turn into markup), French button texts ("OK", "Oui", "Non"),
// Yes the default button and No what closing the box gives. Show() runs the
// box on the GUI thread whichever thread calls it; without a QApplication it
// falls back to the console boxes.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    BoxAnswer Show(const BoxRequest& request) override;

private:
    BoxAnswer ShowOnGuiThread(const BoxRequest& request);
    QPointer<QWidget> parent_;
};

}  // namespace norvale::platform
