/*
 * Runs a real client window against an engine whose runs are scripted by the test. Each launch
 * records its start values, takes the oldest queued script or the idle one, and adds to an end
 * counter when the script is over. The record is shared between the test and the runs, so it is
 * read and written under one mutex. Scripts are therefore queued before the run that should take
 * them, and results are awaited with Eventually, which keeps Qt events moving while it polls.
 */
#include "signed_in_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <thread>

#include "client/shell/fit_label.h"

namespace norvale::client::testing {

namespace key = engine::key;

EngineLauncher ScriptedEngine::Launcher() {
    // The launcher captures the two shared pointers and not this, so a run that outlives the
    // ScriptedEngine still has a valid record and counter.
    return [shared = shared_, ended = ended_](std::string token, std::shared_ptr<engine::DriveState> state,
                                              std::filesystem::path) {
        Script script;
        {
            // The lock ends before the script runs. A waiting script can last 30 s, and holding
            // the mutex that long would block Queue and Starts.
            std::lock_guard lock(shared->mutex);
            shared->starts.push_back({token, state->Bool(key::kRearm), state->Text(key::kPreviousPid),
                                      state->Bool(key::kIdleSeen), state->Text(key::kPreviousKey)});
            if (!shared->scripts.empty()) {
                script = std::move(shared->scripts.front());
                shared->scripts.pop_front();
            }
        }
        // Counting in a destructor also covers a script that leaves by an exception.
        struct Count {
            std::shared_ptr<std::atomic<int>> ended;
            ~Count() { ++*ended; }
        } count{ended};
        (script ? script : Script(&ScriptedEngine::Idle))(*state);
    };
}

void ScriptedEngine::Queue(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->scripts.push_back(std::move(script));
}

std::vector<ScriptedEngine::Start> ScriptedEngine::Starts() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->starts;
}

void ScriptedEngine::WaitForStop(engine::DriveState& state, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!state.Bool(key::kStop) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ScriptedEngine::Idle(engine::DriveState& state) {
    state.Set(key::kPhase, std::string("Attente"));
    state.Set(key::kInfo, std::string("En attente d'un bus."));
    WaitForStop(state);
    state.Set(key::kPhase, std::string("Arrete"));
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // One last look after the limit accepts a condition that came true during the final pass.
        if (clock.elapsed() > limit.count()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Objects given to deleteLater are not freed by processEvents alone here, so their
        // deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    }
    return true;
}

QString TextOf(const QWidget& root, const char* name) {
    if (auto* label = root.findChild<QLabel*>(QLatin1String(name))) return label->text();
    if (auto* button = root.findChild<QPushButton*>(QLatin1String(name))) return button->text();
    return QStringLiteral("<absent>");
}

QStringList Kpis(const Interface& window) {
    QStringList out;
    QWidget* host = window.Find(QStringLiteral("ContentHost"));
    if (host == nullptr) return out;
    const auto labels = host->findChildren<QLabel*>(QStringLiteral("KpiLabel"));
    const auto values = host->findChildren<QLabel*>(QStringLiteral("KpiValue"));
    // Labels and values are paired by position, and the shorter list ends the loop.
    for (qsizetype i = 0; i < labels.size() && i < values.size(); ++i)
        out << labels[i]->text() + QLatin1Char('=') + values[i]->text();
    return out;
}

ClientUnderTest::ClientUnderTest(const cloud::ApiSettings& api, ScriptedEngine& engine, EngineLauncher launcher,
                                 engine::ProcessLookup* processes) {
    // The member saved has already taken the previous culture, since member initialisers run
    // before this body.
    Culture::SetCurrent(Culture::French());
    window = std::make_unique<Interface>(false, install.Root());
    ClientSetup setup;
    setup.api = api;
    setup.drive.launcher = launcher ? std::move(launcher) : engine.Launcher();
    setup.drive.telemetryPath = profile.Path() / ".openomsi" / "telemetry.json";
    setup.drive.stopPatience = std::chrono::milliseconds(300);
    setup.drive.processes = processes;
    setup.pages.registry = &registry;
    parts = WireClient(*window, boxes, setup);
}

ClientUnderTest::~ClientUnderTest() {
    // The window goes while parts still exists; member order alone would destroy parts first.
    window.reset();
    Culture::SetCurrent(saved);
}

void ClientUnderTest::SignIn(const std::string& identifier, const std::string& password) {
    QWidget* host = window->Find(QStringLiteral("ContentHost"));
    auto* id = host->findChild<QLineEdit*>(QStringLiteral("LoginIdentifier"));
    auto* pw = host->findChild<QLineEdit*>(QStringLiteral("LoginPassword"));
    auto* submit = host->findChild<QPushButton*>(QStringLiteral("LoginSubmit"));
    // A failed assertion only returns from SignIn, so the calling test carries on unless it checks
    // for it.
    ASSERT_TRUE(id && pw && submit) << "no sign-in page shown";
    id->setText(QString::fromStdString(identifier));
    pw->setText(QString::fromStdString(password));
    submit->click();
}

}  // namespace norvale::client::testing
