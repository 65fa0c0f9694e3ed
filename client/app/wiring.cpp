/*
 * Builds the client's long-lived parts around an existing window and connects them through
 * callbacks. The engine host comes first because the sessions, the live loader, the page services,
 * the assistant and the update checker all take a reference to it. The window then reaches these
 * parts through its service callbacks and through page builders registered by name. Two links run
 * backwards, from host to assistant and from page services to update checker, so they are set once
 * both ends exist. The banner and the render come last, when every callback and builder is in
 * place.
 */
#include "client/app/wiring.h"

#include "client/assistant/assistant.h"
#include "client/live/live_loader.h"
#include "client/pages/account.h"
#include "client/pages/admin_accounts.h"
#include "client/pages/dashboard.h"
#include "client/pages/discord.h"
#include "client/pages/drivers.h"
#include "client/pages/fleet.h"
#include "client/pages/page_ops.h"
#include "client/pages/personal.h"
#include "client/pages/report.h"
#include "client/pages/reports.h"
#include "client/pages/settings.h"
#include "client/pages/sync.h"
#include "client/pages/workshop.h"
#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "client/update/update_checker.h"
#include "engine/platform_ports.h"

namespace norvale::client {

ClientSetup DefaultClientSetup() {
    ClientSetup setup;
    // Must be filled before the launcher is made: the engine gets the same origin and CA bundle as
    // the client's own Cloud calls.
    setup.api = cloud::ApiSettings::FromEnvironment();
    setup.drive.launcher = RealEngine(setup.api.origin, setup.api.caBundle);
    setup.drive.telemetryPath = engine::DefaultTelemetryPath();
    return setup;
}

ClientParts WireClient(Interface& window, platform::MessageBoxes& boxes, ClientSetup setup) {
    ClientParts parts;
    // Has to run before setup.drive is moved into the host on the next statement. A path already
    // given for the pages is kept; if both are empty, the pages' path stays empty.
    if (setup.pages.telemetryPath.empty()) setup.pages.telemetryPath = setup.drive.telemetryPath;
    parts.host = new DriveHost(window, boxes, std::move(setup.drive));
    parts.sessions = new Sessions(window, boxes, setup.api, *parts.host);
    parts.loader = new LiveLoader(window, setup.api, *parts.host);
    parts.pages = new PageServices(window, boxes, *parts.sessions, *parts.host, setup.api, std::move(setup.pages));
    parts.assistant = new Assistant(window, boxes, setup.api, *parts.host);
    // The pointer is copied into the lambda, so the callback does not depend on the local parts,
    // which ends with this function.
    parts.host->showAssist = [assistant = parts.assistant] { assistant->ShowAssist(); };
    UpdateOptions update;
    update.origin = setup.api.origin;
    update.hostSuffix = DefaultReleaseHostSuffix();
    update.releaseKey = BuiltInReleaseKey();
    // Read from the built page services, since setup.pages was moved into them above.
    update.processRunning = parts.pages->ports.processRunning;
    update.registry = &parts.pages->Registry();
    parts.updates = new UpdateChecker(window, boxes, *parts.host, std::move(update));
    // Closes the loop: the checker needed the page services' ports and registry first, so they can
    // only learn of it now.
    parts.pages->ports.updates = parts.updates;

    // Plain pointer copies for the lambdas below; capturing parts by reference would leave them
    // dangling after the return.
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
    // Settings and account, workshop, accounts and Discord pages.
    PageServices* pages = parts.pages;
    window.SetPageBuilder(QStringLiteral("settings"), [pages](Interface&) { Settings(*pages); });
    window.SetPageBuilder(QStringLiteral("account"), [pages](Interface&) { Account(*pages); });
    window.SetPageBuilder(QStringLiteral("workshop"), [pages](Interface&) { Workshop(*pages); });
    window.SetPageBuilder(QStringLiteral("history"), [pages](Interface&) { History(*pages); });
    window.SetPageBuilder(QStringLiteral("maintenance"), [pages](Interface&) { Maintenance(*pages); });
    window.SetPageBuilder(QStringLiteral("adminaccounts"), [pages](Interface&) { AdminAccounts(*pages); });
    window.SetPageBuilder(QStringLiteral("drivers"), [pages](Interface&) { Drivers(*pages); });
    window.SetPageBuilder(QStringLiteral("discord"), [pages](Interface&) { Discord(*pages); });
    // Holds references, so each lambda's copy still refers to the same window, sessions and boxes,
    // which must outlive the builders.
    const PageContext page{window, *sessions, boxes};
    // Both names share one page function: "fleet" passes false and "cloud" passes true for the
    // administrator's variant.
    window.SetPageBuilder(QStringLiteral("fleet"), [page](Interface&) { Fleet(page, false); });
    window.SetPageBuilder(QStringLiteral("cloud"), [page](Interface&) { Fleet(page, true); });
    window.SetPageBuilder(QStringLiteral("report"), [page](Interface&) { Report(page); });
    window.SetPageBuilder(QStringLiteral("reports"), [page](Interface&) { Reports(page); });
    window.SetPageBuilder(QStringLiteral("personal"), [page](Interface&) { Personal(page); });
    window.SetPageBuilder(QStringLiteral("sync"), [page, host](Interface&) { Sync(page, host); });
    window.Banner();
    window.Render();
    return parts;
}

}  // namespace norvale::client
