/*
 * Carries the client from its parsed mode to its exit code. Shortcut mode writes links and ends;
 * the other two modes build a window, which the self-test checks and drops while the interactive
 * mode shows it and runs the event loop. An exception inside an event is parked in the application
 * object, since it cannot cross that loop, and is thrown again once the loop has ended. Failures
 * of each mode then meet in one reporter, which leaves an error file and gives the exit code 1.
 */
#include "client/app/entry.h"

#include "client/update/update_checker.h"

#include "client/app/wiring.h"
#include "client/drive/drive_host.h"
#include "client/selftest/check_views.h"
#include "client/session/cloud_task.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "client/theme/fonts.h"
#include "common/release.h"
#include "platform/files.h"
#include "platform/gui_boxes.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/platform_constants.h"
#include "platform/shortcut.h"

namespace norvale::client {

namespace {

// The failure box in ReportFailure spells this name out in its own text, so the two have to change
// together.
const char* const kErrorFile = "ERREUR-V11.txt";

// Start menu and desktop links share this description and differ only in where the link itself is
// saved.
platform::LinkSpec ClientLink(const std::filesystem::path& appFolder, const std::filesystem::path& link) {
    platform::LinkSpec spec;
    spec.link = link;
    spec.target = appFolder / std::string(platform::kClientExecutable);
    spec.iconFile = appFolder / "Norvale.ico";
    spec.iconIndex = 0;
    spec.workingFolder = appFolder;
    spec.description = "Norvale Alpha " + ReleaseName(kBuildNumber) + " - Cloud WPF";
    return spec;
}

// Waits for the Cloud exchanges and the engine runs a window left behind
// (each is bounded: the transport's time-outs, the engine's next test of its
// stop), so none still runs while the process's static objects go.
struct AfterTheWindow {
    AfterTheWindow() = default;
    AfterTheWindow(const AfterTheWindow&) = delete;
    AfterTheWindow& operator=(const AfterTheWindow&) = delete;
    ~AfterTheWindow() {
        WaitForCloudWork();
        JoinReleasedRuns();
    }
};

}  // namespace

// Shortcuts win when both switches are given, so no window is built in that case.
Mode ParseMode(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--shortcuts"))) return Mode::Shortcuts;
    if (arguments.contains(QStringLiteral("--check-ui"))) return Mode::SelfTest;
    return Mode::Interactive;
}

NorvaleApplication::NorvaleApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Keeps the first failure only: later ones may be mere consequences of it. The unqualified exit is
// QCoreApplication's, which asks the event loop to return; the process goes on, so RunWindowed can
// still collect the failure and report it.
bool NorvaleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
        exit(1);
        return false;
    }
}

// The exchange leaves null behind, so a second call finds nothing to report.
std::exception_ptr NorvaleApplication::TakeFailure() { return std::exchange(failure_, nullptr); }

// The two attempts are independent: a folder that refuses the file does not keep the box from
// showing, and a box that throws does not change the exit code. Called from catch blocks, it must
// not let an exception of its own out of either step.
int ReportFailure(Mode mode, const EntryContext& context, std::exception_ptr failure) {
    const std::string text = mode == Mode::SelfTest ? FullFailureText(failure) : ShortFailureText(failure) + "\n";
    try {
        platform::WriteFileAtomic(context.appFolder / kErrorFile, text);
    } catch (...) {
        // Nothing more can be done: the exit code still tells the caller.
    }
    if (mode != Mode::SelfTest && context.boxes != nullptr) {
        try {
            context.boxes->Show({"Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.", "Norvale",
                                 platform::BoxButtons::Ok, platform::BoxIcon::Error});
        } catch (...) {
        }
    }
    return 1;
}

int RunShortcuts(const EntryContext& context) {
    try {
        const auto programs = platform::StartMenuPrograms();
        // Thrown inside the try, so a missing Start menu folder takes the same path to the error
        // file and the box as a link that cannot be written.
        if (!programs) throw ClientFailure("Dossier des programmes du menu Démarrer introuvable.");
        const std::filesystem::path folder = *programs / "Norvale";
        std::filesystem::create_directories(folder);
        platform::MakeLink(ClientLink(context.appFolder, folder / platform::kShortcutFileName));
        // The desktop link is optional: without a desktop folder the run still succeeds with the
        // Start menu link alone.
        if (const auto desktop = platform::Desktop(); desktop && std::filesystem::is_directory(*desktop)) {
            platform::MakeLink(ClientLink(context.appFolder, *desktop / platform::kShortcutFileName));
        }
        return 0;
    } catch (...) {
        return ReportFailure(Mode::Shortcuts, context, std::current_exception());
    }
}

// Leaving the try destroys the window first, so a failure is reported with the window gone but the
// instance still held; the drain and the release of the mutex follow. The self-test takes no mutex
// and can therefore run beside an open client.
int RunWindowed(Mode mode, const EntryContext& context) {
    std::unique_ptr<platform::NamedMutex> instance;
    // Declared before the window, so it runs once the window and its parts are
    // gone (and the instance is still held).
    const AfterTheWindow drain;
    try {
        if (mode == Mode::Interactive) {
            instance = platform::NamedMutex::TryAcquire(context.mutexName);
            if (!instance) {
                // A second start is an ordinary outcome, not a failure: it tells the user and ends
                // with 0, without an error file.
                if (context.boxes != nullptr) context.boxes->Show({"Norvale est déjà ouverte.", "", {}, {}});
                return 0;
            }
        }
        auto* application = dynamic_cast<NorvaleApplication*>(QCoreApplication::instance());
        // Fonts are installed before the window exists, so the widgets it builds can use them.
        // Going through UTF-16 keeps accented letters of the path whatever the local encoding is.
        InstallFonts(QString::fromStdU16String((context.appFolder / "Programme" / "fonts").u16string()));
        Interface window(mode == Mode::SelfTest, context.appFolder);
        std::unique_ptr<platform::MessageBoxes> ownBoxes;
        if (context.boxes == nullptr) ownBoxes = platform::GuiSystemBoxes();
        const ClientParts parts = WireClient(window, context.boxes != nullptr ? *context.boxes : *ownBoxes,
                                             context.cloud ? *context.cloud : DefaultClientSetup());
        // The self-test ends before the window is shown, and neither the update check nor the
        // event loop is started.
        if (mode == Mode::SelfTest) {
            CheckViews(window);
            return 0;
        }
        if (context.windowBuilt) context.windowBuilt(window);
        window.show();
        parts.updates->ScheduleAutomaticCheck();
        const int code = QApplication::exec();
        if (application != nullptr) {
            // Rethrown here, outside the loop, so the catch below reports it. It is looked at
            // before the loop's own code, which would say only that something failed.
            if (std::exception_ptr failure = application->TakeFailure()) std::rethrow_exception(failure);
        }
        return code == 0 ? 0 : 1;
    } catch (...) {
        return ReportFailure(mode, context, std::current_exception());
    }
}

}  // namespace norvale::client
