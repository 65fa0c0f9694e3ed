#pragma once

#include <QBoxLayout>
#include <QObject>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "client/pages/page_ops.h"
#include "cloud/client/api.h"

namespace norvale::platform {
class MessageBoxes;
class UserRegistry;
struct ChildSpec;
}  // namespace norvale::platform

namespace norvale::client {

class DriveHost;
class Interface;
class Sessions;

// The update checker's side of the settings page: the manual check. The page
// shows its button disabled, with a note, while no checker is attached.
class UpdateChecks {
public:
    virtual ~UpdateChecks() = default;
    virtual void CheckUpdate(bool manual) = 0;
};

// What the settings and account pages reach outside the window. Empty
// members take the platform's own.
struct PagePorts {
    platform::UserRegistry* registry = nullptr;
    // The telemetry file the engine reads.
    std::filesystem::path telemetryPath;
    std::function<bool(std::string_view imageName)> processRunning;
    std::function<void(const platform::ChildSpec&)> startDetached;
    UpdateChecks* updates = nullptr;
};

// The parts the account, settings, workshop, accounts and Discord pages work
// with; owned by the window. The reads these pages make themselves (the
// logbook, the administrator list) run in its context, so they end with it.
class PageServices : public QObject {
public:
    PageServices(Interface& window, platform::MessageBoxes& boxes, Sessions& sessions, DriveHost& host,
                 cloud::ApiSettings api, PagePorts ports);

    Interface& window;
    platform::MessageBoxes& boxes;
    Sessions& sessions;
    DriveHost& host;
    cloud::ApiSettings api;
    PagePorts ports;

    // The shared form operations' view of the window.
    PageContext Page() const { return {window, sessions, boxes}; }
    platform::UserRegistry& Registry() const;
    bool ProcessRunning(std::string_view imageName) const;
    void StartDetached(const platform::ChildSpec& spec) const;
    // A plain box: the text, no caption, OK, no icon.
    void Plain(const QString& text) const;
    // Yes/No with the caption "Confirmation"; true only for Yes.
    bool AskConfirmation(const QString& text) const;
};

// A column of cards for Interface::Columns; stack receives the column's layout.
QWidget* CardColumn(QVBoxLayout*& stack);
// Empties a layout that the page fills again (the widgets go once their
// handlers have returned).
void EmptyLayout(QLayout* layout);
// A multi-line field made by Input that keeps at most max characters.
void LimitLength(QWidget* field, int max);

}  // namespace norvale::client
