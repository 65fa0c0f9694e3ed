#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/wiring.h"
#include "client/live/live_loader.h"
#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "common/culture.h"
#include "engine/drive_state.h"
#include "platform/message_box.h"
#include "platform/testing/fake_user_registry.h"
#include "shell_fixture.h"
#include "test_support/scratch_folder.h"

namespace norvale::client::testing {

// The password of every account the tests add.
inline const std::string kPassword = "motdepasse-essai";

// Engine runs scripted by the test: each run takes the next script (the
// default one waits in "Attente" until asked to stop), on the run's own
// thread, and is recorded with its start arguments and token.
class ScriptedEngine {
public:
    using Script = std::function<void(engine::DriveState&)>;

    EngineLauncher Launcher();
    void Queue(Script script);

    struct Start {
        std::string token;
        bool rearm = false;
        std::string previousPid;
        bool idleSeen = false;
        std::string previousKey;
    };
    std::vector<Start> Starts() const;
    int Ended() const { return ended_->load(); }

    // Scripts' building blocks.
    static void WaitForStop(engine::DriveState& state, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits in "Attente" until stopped, then "Arrete".
    static void Idle(engine::DriveState& state);

private:
    struct Shared {
        std::mutex mutex;
        std::deque<Script> scripts;
        std::vector<Start> starts;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
};

// Processes events until the condition holds (at most 30 s).
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The label's text of the named widget, or "<absent>".
QString TextOf(const QWidget& root, const char* name);
// The values of the KPI cards, in order, each as "label=value".
QStringList Kpis(const Interface& window);

// A window wired to a Cloud (api) and the scripted engine, with unattended boxes.
struct ClientUnderTest {
    // A launcher given replaces the scripted engine (the real one, end to end);
    // processes given replace the platform's process list.
    ClientUnderTest(const cloud::ApiSettings& api, ScriptedEngine& engine, EngineLauncher launcher = {},
                    engine::ProcessLookup* processes = nullptr);
    ~ClientUnderTest();

    // Types the credentials into the page shown and presses "Se connecter".
    void SignIn(const std::string& identifier, const std::string& password);

    InstallCopy install;
    test_support::ScratchFolder profile{"client-profile"};
    platform::FakeMessageBoxes boxes;
    // The settings page's registry (start-up and automatic-check values).
    platform::FakeUserRegistry registry;
    std::unique_ptr<Interface> window;
    ClientParts parts;
    Culture saved = Culture::Current();
};

}  // namespace norvale::client::testing
