#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/drive_state.h"
#include "engine/engine_ports.h"
#include "engine/engine_thread.h"

class QBoxLayout;

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class Interface;

// One engine run, on the engine's own thread: the driver's token (to be
// checked and then sent with every request) and the run's fresh table. It
// must own whatever it uses, since a run may outlive the window.
using EngineLauncher =
    std::function<void(std::string token, std::shared_ptr<engine::DriveState> state, std::filesystem::path telemetry)>;

struct DriveHostOptions {
    EngineLauncher launcher;
    // The telemetry file the engine reads; empty: no start (the profile is unknown).
    std::filesystem::path telemetryPath;
    engine::ProcessLookup* processes = nullptr;  // the platform's when null
    std::chrono::milliseconds stopPatience{2500};
};

// The real engine against the Cloud Worker at origin, with the platform's
// ports and base's lock name and datagram port.
EngineLauncher RealEngine(std::string origin, std::string caBundle, engine::EngineSettings base = {});

// Once the window is gone: waits for every engine run a host let go (a host
// going with its window asks its run to stop first), so none outlives the
// process's static objects.
void JoinReleasedRuns();

// The engine host of the window: starts a run for the signed-in driver,
// watches it twice a second, shows its state in the dashboard's engine
// controls and the status line, turns the driver's one button into the action
// that fits the phase, re-arms after a finished service and stops the engine
// before the sessions end.
class DriveHost : public QObject {
public:
    DriveHost(Interface& window, platform::MessageBoxes& boxes, DriveHostOptions options);
    ~DriveHost() override;

    std::shared_ptr<engine::DriveState> driveState;
    bool driveStopping = false;
    bool assistRunning = false;
    std::string seenAssist;
    // The association assistant's seam: opens it for the current request.
    std::function<void()> showAssist;

    void StartDrive(bool rearm = false, const std::string& previousPid = {}, bool idleSeen = false,
                    const std::string& previousKey = {});
    // Makes sure the telemetry file exists without ever truncating it.
    void EnableTelemetry() const;
    void ReapDrive();
    void DisposeDrive();
    bool StopDriveForExit();
    void AssociationChanged();
    void DriveTick();
    void UpdateDriveWidgets();
    void DriveControls(QBoxLayout* panel);
    void DriveAction();
    // Starts the next run where the last one left off (its re-arm, process
    // and bus), unless one is running or the last one may have left a service
    // reserved.
    void RestartDrive();

    bool Running() const { return thread_ != nullptr; }
    // The refused-session stop request: the engine stops at its next test.
    void RequestStop();
    // The sessions have ended: the table goes (the engine was stopped first).
    void DropState();
    // The engine controls of the rendering being replaced.
    void ForgetWidgets();

    const QPointer<QLabel>& TitleLabel() const { return driveTitle_; }
    const QPointer<QLabel>& InfoLabel() const { return driveInfo_; }
    const QPointer<QPushButton>& ActionButton() const { return driveAction_; }
    const QPointer<QLabel>& PendingLabel() const { return drivePending_; }
    const QPointer<QPushButton>& DetailsLink() const { return driveDetails_; }
    // What the run did not count, one line per reason, and the line of the
    // kilometres waiting for the Cloud: what the dashboard and its dialog show.
    QStringList CountingLines() const;
    QString PendingLine() const;
    // The themed dialog listing CountingLines (modal; returns when closed).
    void ShowCountingDetails();

private:
    std::string Phase() const;

    Interface& window_;
    platform::MessageBoxes& boxes_;
    DriveHostOptions options_;
    std::unique_ptr<engine::EngineThread> thread_;
    QPointer<QLabel> driveTitle_;
    QPointer<QLabel> driveInfo_;
    QPointer<QPushButton> driveAction_;
    QPointer<QLabel> drivePending_;
    QPointer<QPushButton> driveDetails_;
    engine::DriveEntryPtr carriedSummary_;  // the ended service's, for the run that follows it
};

}  // namespace norvale::client
