#pragma once

#include <QApplication>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

#include <string>
#include "client/app/wiring.h"

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class Interface;

enum class Mode { Interactive, SelfTest, Shortcuts };

// Arguments are looked for anywhere and compared exactly, letter case
// included; any other argument is ignored.
Mode ParseMode(const QStringList& arguments);

// The application object of every window of ours: Qt does not carry an
// exception through its event loop, so a failure escaping any handler or
// timer is kept here and the loop is ended, and the entry point reports it.
class NorvaleApplication : public QApplication {
public:
    NorvaleApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The first failure that escaped an event, if any; taking it clears it.
    std::exception_ptr TakeFailure();

private:
    std::exception_ptr failure_;
};

struct EntryContext {
    std::filesystem::path appFolder;          // where the install tree is and ERREUR-V11.txt goes
    platform::MessageBoxes* boxes = nullptr;  // the boxes of this program
    std::string mutexName = "Local\\NorvaleV11";
    // Called once the interactive window is built, before it is shown
    // (development start-up options, tests).
    std::function<void(Interface&)> windowBuilt;
    // The Cloud and engine the window uses; the build's and the platform's
    // when empty.
    std::optional<ClientSetup> cloud;
};

// Shortcut mode: both shortcuts, no window and no GUI application at all.
int RunShortcuts(const EntryContext& context);
// Self-test and interactive modes; a NorvaleApplication must exist.
int RunWindowed(Mode mode, const EntryContext& context);

// Writes ERREUR-V11.txt for a failure (full text in self-test mode) and shows
// the failure box outside self-test mode; returns the exit code 1.
int ReportFailure(Mode mode, const EntryContext& context, std::exception_ptr failure);

}  // namespace norvale::client
