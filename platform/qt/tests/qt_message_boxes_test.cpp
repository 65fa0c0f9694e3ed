/*
 * Tests the Qt message boxes by operating real ones, and checks that unattended mode takes
 * precedence. Since showing a box blocks its caller, AnswerNextBox() first starts a timer; it
 * fires inside the box's own event loop, records what is shown and presses a button. The tests
 * share the single QApplication that App() creates, so each calls App() before anything else.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <thread>

#include "platform/environment.h"
#include "platform/gui_boxes.h"
#include "platform/qt/qt_message_boxes.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"

namespace norvale::platform {
namespace {

QApplication& App() {
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    // Must come before the application is constructed, which is when Qt picks its platform plugin.
    // Offscreen needs no display, and a value already set is respected.
    if (!EnvironmentValue("QT_QPA_PLATFORM")) SetEnvironmentValue("QT_QPA_PLATFORM", std::string("offscreen"));
    static QApplication app(argc, argv);
    return app;
}

struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // Starts as something other than the expected PlainText, so the check fails if the format was
    // never recorded.
    Qt::TextFormat format = Qt::AutoText;
};

// Waits on the GUI thread for the box, notes what it shows, then acts on it.
void AnswerNextBox(Seen& seen, const std::function<void(QMessageBox&)>& act) {
    auto* timer = new QTimer(&App());
    // On the heap because the timer outlives this function, and the lambda, not being mutable,
    // could not increment a captured copy. The seen object is captured by reference and must last
    // until the box is answered.
    int* attempts = new int(0);
    QObject::connect(timer, &QTimer::timeout, [=, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // Guard against hanging: after about a minute give up and end the process.
            if (++*attempts > 6000) std::abort();
            return;
        }
        // Stopped before acting, so that the timer cannot fire again for the same box.
        timer->stop();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        act(*box);
        // Deferred because the timer is still emitting the signal that runs this lambda.
        timer->deleteLater();
        delete attempts;
    });
    // At 10 ms a tick, the limit of 6000 attempts comes to 60 seconds.
    timer->start(10);
}

QAbstractButton* ButtonWithText(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

TEST(QtMessageBoxes, ShowsTheRequestAndReturnsTheButtonPressed) {
    App();
    const struct {
        const char* name;
        BoxRequest request;
        std::function<void(QMessageBox&)> act;
        BoxAnswer answer;
        QMessageBox::Icon icon;
        QStringList buttons;
    } cases[] = {
        {"Yes",
         {"Télécharger, installer et redémarrer Norvale ? Les sessions seront fermées.", "Mises à jour",
          BoxButtons::YesNo, BoxIcon::Question},
         [](QMessageBox& box) { ButtonWithText(box, QStringLiteral("Oui"))->click(); },
         BoxAnswer::Yes,
         QMessageBox::Question,
         {QStringLiteral("Non"), QStringLiteral("Oui")}},
        {"No",
         {"Confirmer ?", "Norvale", BoxButtons::YesNo, BoxIcon::Warning},
         [](QMessageBox& box) { ButtonWithText(box, QStringLiteral("Non"))->click(); },
         BoxAnswer::No,
         QMessageBox::Warning,
         {QStringLiteral("Non"), QStringLiteral("Oui")}},
        {"closed by its window is No",
         {"Confirmer ?", "Norvale", BoxButtons::YesNo, BoxIcon::Question},
         [](QMessageBox& box) { box.close(); },
         BoxAnswer::No,
         QMessageBox::Question,
         {QStringLiteral("Non"), QStringLiteral("Oui")}},
        {"OK, markup shown as text",
         {"Erreur <b>HTTP</b> 500 : réessayez…", "", BoxButtons::Ok, BoxIcon::Error},
         [](QMessageBox& box) { ButtonWithText(box, QStringLiteral("OK"))->click(); },
         BoxAnswer::Ok,
         QMessageBox::Critical,
         {QStringLiteral("OK")}},
    };
    QtMessageBoxes boxes;
    for (const auto& c : cases) {
        Seen seen;
        // Has to precede Show(), which does not return until the box is answered.
        AnswerNextBox(seen, c.act);
        EXPECT_EQ(boxes.Show(c.request), c.answer) << c.name;
        EXPECT_EQ(seen.title.toStdString(), c.request.caption) << c.name;
        EXPECT_EQ(seen.text.toStdString(), c.request.text) << c.name;
        EXPECT_EQ(seen.format, Qt::PlainText) << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        // The order of buttons() is not part of what is tested, so the texts are sorted; the
        // expected lists are in sorted order too, "Non" before "Oui".
        QStringList sorted = seen.buttons;
        sorted.sort();
        EXPECT_EQ(sorted, c.buttons) << c.name;
    }
}

TEST(QtMessageBoxes, ABoxAskedFromAWorkerThreadRunsOnTheGuiThread) {
    App();
    QtMessageBoxes boxes;
    Seen seen;
    AnswerNextBox(seen, [](QMessageBox& box) { ButtonWithText(box, QStringLiteral("Oui"))->click(); });
    BoxAnswer answer = BoxAnswer::Cancel;
    bool done = false;
    std::thread worker([&] {
        answer = boxes.Show({"Depuis un autre fil ?", "Norvale", BoxButtons::YesNo, BoxIcon::Question});
        // Posted to the GUI thread, so done is read and written on that thread alone, and the
        // event also wakes the waiting loop below. It is queued only after answer has been set.
        QMetaObject::invokeMethod(&App(), [&] { done = true; });
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Joining before answer is read makes the worker's write visible here.
    worker.join();
    EXPECT_EQ(answer, BoxAnswer::Yes);
    EXPECT_EQ(seen.text, QStringLiteral("Depuis un autre fil ?"));
}

TEST(GuiSystemBoxes, UnattendedModeComesFirst) {
    App();
    const test_support::ScratchFolder scratch{"qt-boxes"};
    {
        // These variables last only for this block, so the check after it sees normal mode again.
        const test_support::ScopedEnvironment log("NORVALE_BOXES_LOG", (scratch / "boxes.jsonl").string());
        const test_support::ScopedEnvironment answers("NORVALE_BOXES_ANSWERS", "oui");
        auto boxes = GuiSystemBoxes();
        // No AnswerNextBox() is pending here: the Yes must come from the configured "oui", without
        // a window.
        EXPECT_EQ(boxes->Show({"Q", "Norvale", BoxButtons::YesNo, BoxIcon::Question}), BoxAnswer::Yes);
    }
    EXPECT_NE(dynamic_cast<QtMessageBoxes*>(GuiSystemBoxes().get()), nullptr);
}

}  // namespace
}  // namespace norvale::platform
