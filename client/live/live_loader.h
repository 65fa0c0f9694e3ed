#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "cloud/client/api.h"

namespace norvale::client {

class DriveHost;
class Interface;

// The live reads of the window's pages: the read that a navigation starts
// (LoadLive), the dashboard's periodic reload, the in-place refresh of the
// fleet table, and the report of a failed read. Results come back to the GUI
// thread and are applied only while the user has not moved on (generation)
// and no Cloud action of theirs runs (busy).
class LiveLoader : public QObject {
public:
    LiveLoader(Interface& window, cloud::ApiSettings api, DriveHost& host);

    void LoadLive(bool refresh);
    void RefreshFleetView();
    void LiveFailure(bool refresh, const QString& key, const QString& message);
    // The 15-second tick (the window has checked mode, busy and session).
    void RefreshTick();
    // A read that ended while busy was dropped: once busy clears, read that
    // page again if it never got its data.
    void AfterBusy();

private:
    Interface& window_;
    cloud::ApiSettings api_;
    DriveHost& host_;
    // The generation of a first read dropped because busy was set, or -1.
    std::int64_t droppedWhileBusy_ = -1;
};

}  // namespace norvale::client
