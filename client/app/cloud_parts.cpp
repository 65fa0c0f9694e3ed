/*
 * Builds the parts that serve the window's Cloud and engine work and hangs them on its callbacks,
 * so that a click, a tick or an exit in the window reaches them. The host comes first, because the
 * sessions and the loader both keep working through it. Services and page builders are set before
 * the final render, which draws the current page again with them in place.
 */
#include "client/app/cloud_parts.h"

#include "client/pages/dashboard.h"
#include "client/session/live_loader.h"
#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "engine/platform_ports.h"

namespace norvale::client {

CloudSetup DefaultCloudSetup() {
    CloudSetup setup;
    setup.api = cloud::ApiSettings::FromEnvironment();
    setup.drive.launcher = RealEngine(setup.api.origin, setup.api.caBundle);
    setup.drive.telemetryPath = engine::DefaultTelemetryPath();
    return setup;
}

CloudParts AttachCloud(Interface& window, platform::MessageBoxes& boxes, CloudSetup setup) {
    CloudParts parts;
    // Only the engine options are moved out of the setup here; its API settings are still read by
    // the two constructions that follow.
    parts.host = new DriveHost(window, boxes, std::move(setup.drive));
    parts.sessions = new Sessions(window, boxes, setup.api, *parts.host);
    parts.loader = new LiveLoader(window, setup.api, *parts.host);

    // The callbacks outlive this function, so they capture copies of these pointers; a reference
    // to the local struct would dangle once it returns.
    DriveHost* host = parts.host;
    Sessions* sessions = parts.sessions;
    LiveLoader* loader = parts.loader;
    ShellServices& services = window.Services();
    services.loadLive = [loader] { loader->LoadLive(false); };
    services.modeClicked = [sessions] { sessions->ModeClicked(); };
    services.busyCleared = [loader] { loader->AfterBusy(); };
    services.verifyAdmin = [sessions] { sessions->VerifyAdmin(); };
    services.stopDriveForExit = [host] { return host->StopDriveForExit(); };
    services.endSessions = [sessions](std::function<void()> done) { sessions->EndSessions(std::move(done)); };
    services.showEngineStatus = [host] { host->UpdateDriveWidgets(); };
    services.refreshTick = [loader] { loader->RefreshTick(); };
    services.driveTick = [host] { host->DriveTick(); };
    window.forgetPageWidgets = [host] { host->ForgetWidgets(); };

    window.SetPageBuilder(QStringLiteral("login"), [sessions](Interface&) { sessions->LoginPage(false); });
    window.SetPageBuilder(QStringLiteral("adminlogin"), [sessions](Interface&) { sessions->LoginPage(true); });
    window.SetPageBuilder(QStringLiteral("dashboard"), [host](Interface& w) { Dashboard(w, host); });
    window.Banner();
    window.Render();
    return parts;
}

}  // namespace norvale::client
