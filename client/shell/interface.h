#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "cloud/client/session.h"
#include "common/record/record.h"

class QBoxLayout;
class QVBoxLayout;

namespace norvale::client {

class CanvasView;
class FitLabel;

// What the window hands to the parts that sign in, load live data, host the
// engine and check for updates. Until those parts are wired, the defaults
// keep the window usable: nothing to read, no engine to stop, sessions
// simply dropped.
struct ShellServices {
    // The live read of the current page (renders when the data has arrived).
    std::function<void()> loadLive;
    // The sidebar's sign-in/sign-out button.
    std::function<void()> modeClicked;
    // Runs once the busy flag has been cleared (results dropped meanwhile).
    std::function<void()> busyCleared;
    // Re-checks an existing administrator session before entering its space.
    std::function<void()> verifyAdmin;
    // False when the engine cannot be stopped now (the driver has been told why).
    std::function<bool()> stopDriveForExit;
    // Signs both sessions out, then calls done on the GUI thread.
    std::function<void(std::function<void()> done)> endSessions;
    // The engine's state in the footer's status line.
    std::function<void()> showEngineStatus;
    // Periodic ticks.
    std::function<void()> refreshTick;
    std::function<void()> driveTick;
};

// The main window: the layout read from its file, the sidebar of the space
// shown, the banners, one content area every page is rendered into, and the
// window state every page reads.
class Interface : public QWidget {
    Q_OBJECT
public:
    // appFolder is the install root (the executable's folder): the layout is
    // read from Programme/Fenetre.ui, pictures from Programme/assets.
    Interface(bool selfTest, std::filesystem::path appFolder, ShellServices services = {}, QWidget* parent = nullptr);
    ~Interface() override;

    // Window state.
    QString page = QStringLiteral("dashboard");
    bool admin = false;
    bool demo = false;
    bool busy = false;
    std::int64_t generation = 0;
    std::vector<Record> fleet;
    Record payload;
    QDateTime lastCloudRead;
    QString cloudReadError;
    // The generation whose live read is in flight, -1 when none.
    std::int64_t loadingGeneration = -1;
    // The fleet table a fleet page shows and its refresh note; forgotten by
    // every navigation and rendering.
    QPointer<QTableView> liveFleetView;
    QPointer<QLabel> liveFleetNote;
    // True while the fleet refresh edits the table (selection changes then
    // come from the refresh, not from the user).
    bool updatingFleet = false;
    std::optional<cloud::Session> driver;
    std::optional<cloud::Session> manager;
    // The fleet number the synchronisation page preselects, and whether it
    // fills its form from the local detection.
    QString associationTarget;
    bool associationFromDetection = false;

    void Navigate(QString key);
    // Sets the busy flag; clearing it tells the busyCleared service.
    void SetBusy(bool value);
    void Render();
    void Title();
    void Banner();
    void Navigation();
    void DemoData();

    // Builders that need the window.
    QWidget* Find(const QString& name) const;
    QPixmap Picture(const QString& name) const;
    void Columns(QWidget* left, QWidget* right, double leftShare = 1.1, double rightShare = 1.0);
    QVBoxLayout* ContentHost() const;
    // Empties the content host.
    void ClearContent();

    using PageBuilder = std::function<void(Interface&)>;
    // The builder of a page id; pages without one render nothing.
    void SetPageBuilder(const QString& id, PageBuilder builder);

    // Where every page's data and engine widgets are forgotten on a new render.
    std::function<void()> forgetPageWidgets;

    CanvasView* View() const { return view_; }
    bool SelfTest() const { return selfTest_; }
    // The install root the window was started from (the client's own folder).
    const std::filesystem::path& AppFolder() const { return appFolder_; }
    ShellServices& Services() { return services_; }

    // The clock text for a time, "dd/MM/yyyy  •  HH:mm".
    static QString ClockText(const QDateTime& time);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowClock();
    void OnRefreshTick();
    void OnClosed();
    void ClearLayout(QBoxLayout* layout);

    bool selfTest_;
    std::filesystem::path appFolder_;
    ShellServices services_;
    CanvasView* view_ = nullptr;
    QWidget* canvas_ = nullptr;
    FitLabel* identity_ = nullptr;
    std::map<QString, PageBuilder> builders_;
    QTimer clockTimer_;
    QTimer refreshTimer_;
    QTimer driveTimer_;
    bool closeConfirmed_ = false;
    bool closing_ = false;
};

}  // namespace norvale::client
