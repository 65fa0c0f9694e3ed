/*
 * Runs the engine on its own thread for the signed-in driver and mirrors its progress in the
 * window. Host and run share a DriveState table: the host writes requests into it (stop, finish,
 * recover) and reads back phase, texts and flags. DriveTick is the heartbeat: it collects a
 * finished run, starts the next one after a completed service, refreshes the controls and opens
 * the association assistant. StartDrive gives every run a fresh table, so code that outlasts a run
 * must hold on to the table it began with. A run that cannot be collected yet is parked in a
 * process-wide list, which JoinReleasedRuns empties.
 */
#include "client/drive/drive_host.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "cloud/client/engine_call.h"
#include "common/clock.h"
#include "common/culture.h"
#include "engine/counting_summary.h"
#include "engine/engine_run.h"
#include "engine/platform_ports.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/platform_error.h"

namespace norvale::client {

namespace {

namespace key = engine::key;
namespace phase = engine::phase;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Kilometres in the user's culture, times in local hours and minutes.
engine::SummaryFormat CountingFormat() {
    engine::SummaryFormat format;
    format.km = [](double km) { return Culture::Current().FormatFixed(km, 1, true); };
    format.time = [](engine::DriveTime time) {
        // Qt counts in milliseconds since the epoch, so finer ticks are cut off first; toString
        // then gives local time.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(since.count()).toString(QStringLiteral("HH:mm")).toStdString();
    };
    return format;
}

// Runs let go by a host, which must never wait for them; they are joined
// once the window is gone. Never destroyed, like the Cloud pools.
struct ReleasedRuns {
    std::mutex mutex;
    std::vector<std::unique_ptr<engine::EngineThread>> runs;
};

ReleasedRuns& Released() {
    static auto* released = new ReleasedRuns;
    return *released;
}

void Release(std::unique_ptr<engine::EngineThread> run) {
    ReleasedRuns& released = Released();
    std::lock_guard lock(released.mutex);
    // Those that have ended since are joined now, which takes no time.
    std::erase_if(released.runs, [](const std::unique_ptr<engine::EngineThread>& r) { return r->Finished(); });
    released.runs.push_back(std::move(run));
}

}  // namespace

// To be called when no host can release a run any more: one parked after the swap would not be
// joined here.
void JoinReleasedRuns() {
    std::vector<std::unique_ptr<engine::EngineThread>> runs;
    {
        std::lock_guard lock(Released().mutex);
        // The list is taken out under the lock and joined outside it, so a long join never holds
        // the mutex that Release needs.
        runs.swap(Released().runs);
    }
    // Destroying each joins it.
    runs.clear();
}

EngineLauncher RealEngine(std::string origin, std::string caBundle, engine::EngineSettings base) {
    // The launcher keeps its own copies of everything it needs and refers to neither window nor
    // host, which is what lets a run outlive both.
    return [origin = std::move(origin), caBundle = std::move(caBundle), base = std::move(base)](
               std::string token, std::shared_ptr<engine::DriveState> state, std::filesystem::path telemetry) {
        // The ports refer to this object, so it has to stay in scope until Run returns, that is
        // for the whole engine run.
        auto call = cloud::MakeEngineCall({origin, caBundle});
        engine::EngineSettings settings = base;
        settings.telemetryPath = std::move(telemetry);
        engine::EngineRun(engine::PlatformPorts(RealClock::Instance(), *call), settings).Run(std::move(token), state);
    };
}

// The window is the QObject parent and deletes the host with itself. By then the Interface part of
// the window may already be destroyed, so the destructor must not use window_.
DriveHost::DriveHost(Interface& window, platform::MessageBoxes& boxes, DriveHostOptions options)
    : QObject(&window), window_(window), boxes_(boxes), options_(std::move(options)) {}

DriveHost::~DriveHost() {
    // The window is going: a run still going is asked to stop and left to end
    // on its own thread; nothing here waits for it (JoinReleasedRuns does, once
    // the window is gone).
    if (thread_) {
        // The stop request has to precede the release: afterwards the host has no hold on the run,
        // and JoinReleasedRuns would wait for an engine that nobody had asked to stop.
        if (driveState) driveState->Set(key::kStop, true);
        Release(std::move(thread_));
    }
}

std::string DriveHost::Phase() const { return engine::S(driveState, key::kPhase); }

// Does nothing in demonstration mode, without a driver in the "conducteur" role, or while a run is
// still going. Otherwise it replaces the table even if the start then fails, so the failure is
// shown on a fresh table and not mixed with the previous run's values.
void DriveHost::StartDrive(bool rearm, const std::string& previousPid, bool idleSeen, const std::string& previousKey) {
    // A run that has ended but was not collected still occupies thread_ and would make the test
    // below refuse the start.
    ReapDrive();
    if (window_.demo || !window_.driver || window_.driver->Role != "conducteur" || thread_) return;
    driveStopping = false;
    // Request ids seen in an earlier run must not keep the assistant closed for a request of this
    // one.
    seenAssist.clear();
    driveState = engine::DriveState::Create(engine::DriveStart{rearm, previousPid, idleSeen, previousKey});
    // Set before the run starts: nothing it writes can come earlier.
    if (carriedSummary_) driveState->Set(key::kNotCounted, carriedSummary_);
    // A missing launcher, an unusable telemetry path and a thread that cannot be created all end
    // in the catch below. The driver then sees the error phase, and since thread_ is empty the
    // button offers a restart.
    try {
        if (!options_.launcher) throw std::logic_error("no engine");
        EnableTelemetry();
        std::string token = window_.driver->Token;
        // The run receives copies of launcher, token and path and a share of the table, never the
        // host itself, because it may go on after the host is destroyed.
        thread_ = std::make_unique<engine::EngineThread>(
            [launcher = options_.launcher, token = std::move(token), state = driveState,
             telemetry = options_.telemetryPath]() mutable { launcher(std::move(token), state, telemetry); });
    } catch (...) {
        DisposeDrive();
        driveState->Set(key::kPhase, std::string(phase::kErreur));
        driveState->Set(key::kInfo,
                        std::string("Impossible de démarrer le moteur local. Vérifiez le plugin et la télémétrie."));
    }
    UpdateDriveWidgets();
}

// Throws when the path is unknown or the folder or file cannot be made; StartDrive turns that into
// the error phase. An existing file is left as it is.
void DriveHost::EnableTelemetry() const {
    const std::filesystem::path& path = options_.telemetryPath;
    if (path.empty()) throw std::runtime_error("telemetry path unknown");
    std::filesystem::create_directories(path.parent_path());
    if (std::filesystem::exists(path)) return;
    try {
        platform::CreateNewFile(path, {});
    } catch (const platform::PlatformError&) {
        // Created by the game meanwhile is just as good.
        if (!std::filesystem::exists(path)) throw;
    }
}

// Takes in a run that has ended, and returns at once if there is none or it is still going. A run
// that returns normally but leaves a phase other than error, finished or stopped is recorded as an
// error: one that ends while still in kActif becomes kErreur, for instance.
void DriveHost::ReapDrive() {
    if (!thread_ || !thread_->Finished()) return;
    try {
        thread_->Collect();
        const std::string last = Phase();
        if (driveState && last != phase::kErreur && last != phase::kTermine && last != phase::kArrete) {
            driveState->Set(key::kPhase, std::string(phase::kErreur));
            driveState->Set(key::kInfo, std::string("Le moteur local a signalé une erreur."));
        }
    } catch (...) {
        if (driveState) {
            driveState->Set(key::kPhase, std::string(phase::kErreur));
            driveState->Set(key::kInfo, std::string("Le moteur local s’est arrêté de manière inattendue. Vérifiez le "
                                                    "service dans l’administration."));
            // After an exception nobody knows whether the service was closed in the Cloud. This
            // flag blocks both the automatic and the manual restart and makes StopDriveForExit ask
            // before the session ends.
            driveState->Set(key::kUncertain, true);
        }
    }
    DisposeDrive();
}

// Leaves thread_ empty on either path, so Running() turns false even when the engine itself is
// still winding down in the released list.
void DriveHost::DisposeDrive() {
    if (!thread_) return;
    // Only a finished run is disposed of here; one still going is let go
    // rather than waited for.
    if (!thread_->Finished()) {
        Release(std::move(thread_));
        return;
    }
    thread_.reset();
}

// Returns true when the sessions may end. False means the caller must stay: the assistant is open,
// a service is still open, the engine did not stop in time, or the driver declined the last
// question.
bool DriveHost::StopDriveForExit() {
    ReapDrive();
    if (assistRunning) return false;
    if (thread_) {
        const std::string current = Phase();
        // These phases, and a recovery whose closure the driver has already confirmed (kRecover
        // set by DriveAction), still await an answer from the Cloud. Stopping here would cut the
        // engine off before it comes.
        if (current == phase::kPriseDeService || current == phase::kActif || current == phase::kFinEnCours ||
            (current == phase::kRecuperation && !engine::S(driveState, key::kRecover).empty())) {
            boxes_.Tell("Terminez votre service et attendez la confirmation Cloud avant de fermer la session.",
                        "Norvale");
            return false;
        }
        // Stays set if the wait below times out, so DriveTick neither re-arms nor opens the
        // assistant while the engine finishes stopping. StartDrive and DropState clear it.
        driveStopping = true;
        if (driveState) driveState->Set(key::kStop, true);
        // The one wait of the GUI thread on the engine, bounded.
        if (!thread_->Wait(options_.stopPatience)) {
            boxes_.Tell("Arrêt du moteur en cours. Réessayez dans quelques secondes.", "");
            return false;
        }
        // Collecting may set kUncertain, so it has to happen before that flag is tested below.
        ReapDrive();
    }
    if (engine::Flag(driveState, key::kUncertain) &&
        !boxes_.Ask("Un service peut rester réservé. Vérifiez le parc Admin. Fermer la session ?", "Norvale")) {
        return false;
    }
    return true;
}

void DriveHost::AssociationChanged() {
    if (driveState) driveState->IncrementAssociationsRevision();
}

// Only asks and returns at once; a later ReapDrive collects the run.
void DriveHost::RequestStop() {
    driveStopping = true;
    if (driveState) driveState->Set(key::kStop, true);
}

void DriveHost::DropState() {
    driveState.reset();
    driveStopping = false;
}

// A QPointer empties itself only once its widget is destroyed, which may come later than the new
// rendering. Clearing them here keeps updates away from the old controls in between.
void DriveHost::ForgetWidgets() {
    driveTitle_ = nullptr;
    driveInfo_ = nullptr;
    driveAction_ = nullptr;
    drivePending_ = nullptr;
    driveDetails_ = nullptr;
}

// The order matters: the finished run is collected first so that phase and thread_ agree, the
// re-arm comes before the refresh so that the new run is what gets shown, and the assistant comes
// last because it may hold the call while its dialog is open.
void DriveHost::DriveTick() {
    if (window_.demo) return;
    ReapDrive();
    if (!window_.driver) {
        if (thread_ && driveState) RequestStop();
        UpdateDriveWidgets();
        return;
    }
    if (!thread_ && Phase() == phase::kTermine && !engine::Flag(driveState, key::kUncertain) && !driveStopping &&
        !window_.busy) {
        // Keeps the ended table alive, since StartDrive replaces driveState while its values are
        // still being passed on.
        const auto finished = driveState;
        // What the service just ended did not count stays on the card until
        // the next service opens (the engine clears it then).
        carriedSummary_ = engine::H(finished, key::kNotCounted);
        StartDrive(true, engine::S(finished, key::kServicePid), engine::Flag(finished, key::kIdleSeen),
                   engine::S(finished, key::kServiceKey));
        // Emptied again so that a later start, such as one from the button, does not bring back an
        // old summary.
        carriedSummary_ = nullptr;
    }
    UpdateDriveWidgets();
    const engine::DriveEntryPtr assist = engine::H(driveState, key::kAssist);
    if (thread_ && !window_.busy && !assistRunning && !driveStopping && assist &&
        !engine::Flag(driveState, key::kOffline) && Phase() == phase::kAttente &&
        engine::S(assist, "id") != seenAssist && window_.isVisible() && window_.isEnabled() && showAssist) {
        // Marked before opening, so further ticks leave the same request alone even after the
        // driver has put it off. A new id opens the dialog again; for the old one there is the
        // button, which ignores seenAssist.
        seenAssist = engine::S(assist, "id");
        showAssist();
    }
}

// Derives every text, colour and button state afresh from the table and the window, so it can be
// called after any change. The controls exist only in some renderings, hence the test before each
// use.
void DriveHost::UpdateDriveWidgets() {
    if (window_.demo) return;
    const bool signedIn = window_.driver.has_value();
    const std::string current = Phase();
    QString title;
    if (!signedIn) {
        title = QStringLiteral("Connexion requise");
    } else if (const std::string numero = engine::S(driveState, key::kNumero); !numero.empty()) {
        const double km = driveState ? driveState->Real(key::kKm) : 0.0;
        // With number "102", status "En service" and 42.8 km, a culture with a decimal comma gives
        // "Bus 102 — En service — 42,80 km confirmés".
        title = QStringLiteral("Bus ") + Q(numero) + QStringLiteral(" \u2014 ") +
                Q(engine::S(driveState, key::kStatut)) + QStringLiteral(" \u2014 ") +
                Q(Culture::Current().FormatFixed(km, 2, true)) + QStringLiteral(" km confirmés");
    } else {
        title = QStringLiteral("Synchronisation : ") + (current.empty() ? QStringLiteral("Inactive") : Q(current));
    }
    const bool offline = engine::Flag(driveState, key::kOffline);
    if (offline) title = QStringLiteral("Cloud en attente \u2014 ") + title;

    if (auto* footer = qobject_cast<QLabel*>(window_.Find(QStringLiteral("Footer")))) {
        footer->setText(QStringLiteral("\u25CF  ") + title + QStringLiteral("   |   ") +
                        (window_.cloudReadError.isEmpty() ? QStringLiteral("Cloud : actions raccordées")
                                                          : QStringLiteral("Cloud : actualisation échouée")));
    }

    // Yellow is the fallback for whatever is neither failed nor fully running: an active service
    // whose status is "En pause", or one that is offline, stays yellow.
    QColor colour = palette::yellow;
    if (current == phase::kErreur) {
        colour = palette::red;
    } else if (current == phase::kActif && engine::S(driveState, key::kStatut) == "En service" && !offline) {
        colour = palette::green;
    }
    if (driveTitle_) {
        driveTitle_->setText(title);
        Paint(driveTitle_, colour, 20, 600);
    }
    if (driveInfo_) {
        driveInfo_->setText(signedIn ? Q(engine::S(driveState, key::kInfo))
                                     : QStringLiteral("Connectez-vous pour activer le suivi."));
    }
    // Shown while a service runs or has just ended, only when there is something to say.
    const bool service = current == phase::kActif || current == phase::kFinEnCours || current == phase::kTermine;
    const QString pending = signedIn && service ? PendingLine() : QString();
    if (drivePending_) {
        drivePending_->setText(pending);
        drivePending_->setVisible(!pending.isEmpty());
    }
    // Depends on the summary and not on the phase, so what the last service left uncounted can
    // still be opened while the next run is waiting.
    if (driveDetails_) driveDetails_->setVisible(signedIn && engine::H(driveState, key::kNotCounted) != nullptr);
    if (driveAction_) {
        const bool running = thread_ != nullptr;
        // These four tests decide both label and enabled state, and DriveAction tests the phase
        // again when the button is pressed. The two must be kept in step.
        const bool associate = running && current == phase::kAttente && engine::H(driveState, key::kAssist) && !offline;
        const bool recover = current == phase::kRecuperation && engine::Flag(driveState, key::kRecoveryReady) &&
                             engine::S(driveState, key::kRecover).empty();
        const bool finish = current == phase::kActif && !engine::Flag(driveState, key::kFinish);
        const bool restart = !running && signedIn && !engine::Flag(driveState, key::kUncertain);
        // Also the label when no action fits, with the button disabled. After a confirmed finish,
        // kFinish makes finish false and the live run makes restart false, so the driver sees this
        // text greyed out.
        QString label = QStringLiteral("Terminer mon service");
        if (associate) {
            label = QStringLiteral("Associer mon bus");
        } else if (recover) {
            label = QStringLiteral("Clôturer le service interrompu");
        } else if (restart) {
            label = QStringLiteral("Relancer le suivi OMSI");
        }
        driveAction_->setText(label);
        driveAction_->setEnabled(signedIn && !window_.busy && !assistRunning &&
                                 (associate || recover || finish || restart));
    }
}

void DriveHost::DriveControls(QBoxLayout* panel) {
    driveTitle_ = T(QStringLiteral("Synchronisation : Initialisation"), 20, palette::yellow, false);
    Paint(driveTitle_, palette::yellow, 20, 600);
    driveTitle_->setObjectName(QStringLiteral("DriveTitle"));
    driveTitle_->setWordWrap(true);
    driveInfo_ = T(QStringLiteral("En attente de télémétrie."), 14, palette::muted);
    driveInfo_->setObjectName(QStringLiteral("DriveInfo"));
    driveInfo_->setWordWrap(true);
    driveInfo_->setContentsMargins(0, 0, 0, 2);
    driveAction_ = B(
        QStringLiteral("Terminer mon service"), [this] { DriveAction(); }, true);
    driveAction_->setObjectName(QStringLiteral("DriveAction"));
    panel->addWidget(driveTitle_);
    panel->addSpacing(4);
    panel->addWidget(driveInfo_);
    panel->addSpacing(4);
    panel->addWidget(driveAction_);
    // Under the controls: what waits for the Cloud, and the way to what was
    // not counted. Both stay hidden while there is nothing to say.
    drivePending_ = T(QString(), 13, palette::muted);
    drivePending_->setObjectName(QStringLiteral("DrivePending"));
    drivePending_->setContentsMargins(0, 0, 0, 2);
    drivePending_->setWordWrap(false);
    Paint(drivePending_, palette::muted, 13);
    driveDetails_ = new QPushButton(QStringLiteral("Détails du comptage"));
    driveDetails_->setObjectName(QStringLiteral("DriveDetails"));
    driveDetails_->setCursor(Qt::PointingHandCursor);
    driveDetails_->setFlat(true);
    driveDetails_->setStyleSheet(
        QStringLiteral("QPushButton#DriveDetails { background: transparent; border: none; padding: 0px; margin: 0px;"
                       " color: %1; font-size: 13px; text-decoration: underline; }")
            .arg(Css(palette::cyan)));
    QObject::connect(driveDetails_, &QPushButton::clicked, driveDetails_, [this] { ShowCountingDetails(); });
    panel->addWidget(drivePending_);
    panel->addWidget(driveDetails_, 0, Qt::AlignLeft);
    // Replaces the placeholder texts with the current state. It comes after the widgets have
    // joined the panel, because showing a widget without a parent would open it as a window of its
    // own.
    UpdateDriveWidgets();
}

QString DriveHost::PendingLine() const {
    if (!driveState) return {};
    const std::optional<std::string> line = engine::PendingLine(
        driveState->Real(key::kPendingKm), driveState->Get(key::kCloudSilentSince), CountingFormat());
    // No line becomes an empty string, which UpdateDriveWidgets takes as the sign to hide the
    // label.
    return line ? Q(*line) : QString();
}

QStringList DriveHost::CountingLines() const {
    QStringList lines;
    for (const std::string& line : engine::NotCountedLines(engine::H(driveState, key::kNotCounted), CountingFormat()))
        lines << Q(line);
    return lines;
}

// The lines are read once on opening and do not follow the engine while the dialog is up, although
// exec keeps the event loop and thus the ticks running.
void DriveHost::ShowCountingDetails() {
    QDialog dialog(&window_, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QVBoxLayout* layout = ThemedDialog(dialog, QStringLiteral("CountingDialog"), QStringLiteral("Détails du comptage"));
    layout->setSpacing(8);
    layout->addWidget(T(QStringLiteral("Détails du comptage"), 25, palette::yellow, true));
    Note(layout, QStringLiteral("Distance parcourue et non comptée pour ce service, par raison."));
    const QStringList lines = CountingLines();
    for (const QString& text : lines) {
        QLabel* label = T(text, 17, palette::white);
        label->setObjectName(QStringLiteral("CountingLine"));
        layout->addWidget(label);
    }
    if (lines.isEmpty()) Note(layout, QStringLiteral("Toute la distance parcourue a été comptée."));
    if (const QString pending = PendingLine(); !pending.isEmpty()) Note(layout, pending);
    QWidget* row = Horizontal();
    QPushButton* close = B(
        QStringLiteral("Fermer"), [&dialog] { dialog.accept(); }, true);
    close->setObjectName(QStringLiteral("CountingClose"));
    row->layout()->addWidget(close);
    qobject_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    layout->addWidget(row);
    dialog.setFixedWidth(620);
    dialog.adjustSize();
    // Centred after adjustSize, since the height depends on the number of lines.
    dialog.move(window_.geometry().center() - dialog.rect().center());
    dialog.exec();
}

void DriveHost::DriveAction() {
    if (window_.busy || window_.demo || !window_.driver) return;
    // The run may have ended since the last tick; collecting it now makes this press a restart and
    // not a request to a dead run.
    ReapDrive();
    if (!thread_) {
        RestartDrive();
        return;
    }
    const std::string current = Phase();
    if (current == phase::kAttente && engine::H(driveState, key::kAssist)) {
        if (showAssist) showAssist();
        return;
    }
    // A box runs the event loop while it is open: the run asked about may end
    // and the next one start meanwhile. The answer belongs to the run asked
    // about, and only while it is still current and in the phase asked about.
    const std::shared_ptr<engine::DriveState> asked = driveState;
    const auto stillAsked = [this, &asked, &current] {
        return driveState == asked && engine::S(asked, key::kPhase) == current;
    };
    if (current == phase::kRecuperation && engine::Flag(driveState, key::kRecoveryReady)) {
        static engine::PlatformProcessLookup platformProcesses;
        engine::ProcessLookup& processes = options_.processes ? *options_.processes : platformProcesses;
        // A service may only be closed while neither process is found, as the game could otherwise
        // still be driving it.
        if (processes.Exists("openomsi") || processes.Exists("Omsi")) {
            boxes_.Tell("Fermez OMSI avant de clôturer le service interrompu.", "");
            return;
        }
        // Copied before the question: the same run, still in the same phase, might by then offer
        // another service for recovery, and the answer must not close that one.
        const std::string recoveryId = engine::S(asked, key::kRecoveryId);
        if (boxes_.Ask("Confirmez que le trajet est terminé sur le PC initial. Seuls les kilomètres confirmés sont "
                       "conservés. Clôturer ?",
                       "Norvale") &&
            stillAsked() && engine::S(asked, key::kRecoveryId) == recoveryId) {
            // The request carries the id of the service to close, not a mere flag. A filled
            // kRecover also withdraws the button and makes StopDriveForExit refuse.
            asked->Set(key::kRecover, recoveryId);
        }
    } else if (current == phase::kActif) {
        if (boxes_.Ask("Terminer le service actuel ? Attendez la confirmation Cloud.", "Norvale") && stillAsked()) {
            asked->Set(key::kFinish, true);
        }
    }
    UpdateDriveWidgets();
}

// Passes the last run's end state to the next one. kRearm is handed on as well, so a re-arm is not
// lost when the run that was given it ends in another phase.
void DriveHost::RestartDrive() {
    ReapDrive();
    if (thread_ || engine::Flag(driveState, key::kUncertain)) return;
    const std::string servicePid = engine::S(driveState, key::kServicePid);
    const std::string serviceKey = engine::S(driveState, key::kServiceKey);
    StartDrive(Phase() == phase::kTermine || engine::Flag(driveState, key::kRearm),
               servicePid.empty() ? engine::S(driveState, key::kPreviousPid) : servicePid,
               engine::Flag(driveState, key::kIdleSeen),
               serviceKey.empty() ? engine::S(driveState, key::kPreviousKey) : serviceKey);
}

}  // namespace norvale::client
