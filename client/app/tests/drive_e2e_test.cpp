// End to end: the simulator stand-in hosting the real identification plugin,
// the client signed in as a driver with the real engine, and a local Cloud.
// The engine opens the service, the dashboard shows the Cloud's figures, the
// driver ends the service from the window, and the engine re-arms. A bus the
// Cloud does not know goes through the association assistant's dialog first.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <random>

#include "client/drive/drive_host.h"
#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"
#include "test_support/whole_files.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using server::testing::AccountKind;
using server::testing::InProcessServer;
namespace key = engine::key;

// Bus 101 on line 12, waiting at the depot for "go", then 600 m and the terminus.
constexpr const char* kScenario = R"({
  "name": "client-e2e",
  "description": "Service court pour le client",
  "map": "Valmont",
  "time_scale": 3,
  "start": [0, 0],
  "expected_km": 0.6,
  "segments": [
    {"note": "depot", "bus": {"number": "101", "file": "Vehicles\\Norvale_U12\\U12_Diesel.bus", "name": "U12"},
     "duty": "12", "wait": true},
    {"note": "depot -> terminus", "path": [[600, 0]], "speed": 12},
    {"note": "terminus", "duration": 40}
  ]
})";

class StandIn {
public:
    StandIn(const std::filesystem::path& home, std::uint16_t port) : log_(home / "openomsi.out") {
        const auto scenario = home / "scenario.json";
        std::ofstream(scenario) << kScenario;
        const std::string command = "HOME='" + home.string() + "' exec '" NORVALE_SIM_EXE "' --scenario '" +
                                    scenario.string() + "' --plugin '" NORVALE_PLUGIN_FILE "' --send-port " +
                                    std::to_string(port) + " > '" + log_.string() + "' 2>&1";
        pipe_ = popen(command.c_str(), "w");
    }
    ~StandIn() {
        if (pipe_ != nullptr) {
            Say("stop");
            pclose(pipe_);
        }
    }
    void Say(const char* line) {
        std::fputs(line, pipe_);
        std::fputs("\n", pipe_);
        std::fflush(pipe_);
    }
    std::string Output() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    bool Started() const { return pipe_ != nullptr; }

private:
    std::filesystem::path log_;
    FILE* pipe_ = nullptr;
};

// A window whose engine is the real one, with a lock name and a port of its
// own (other drives may run beside).
struct RealEngineClient {
    RealEngineClient(const InProcessServer& server, const std::string& lockPrefix)
        : port(static_cast<std::uint16_t>(20000 + std::random_device{}() % 30000)),
          api(Api(server)),
          client(api, unused, RealEngine(api.origin, api.caBundle, Settings(lockPrefix, port))) {}

    static cloud::ApiSettings Api(const InProcessServer& server) {
        cloud::ApiSettings settings;
        settings.origin = server.Origin();
        settings.caBundle = server.CaFile().string();
        return settings;
    }
    static engine::EngineSettings Settings(const std::string& lockPrefix, std::uint16_t port) {
        engine::EngineSettings base;
        base.mutexName = lockPrefix + std::to_string(port);
        base.port = port;
        return base;
    }

    std::uint16_t port;
    cloud::ApiSettings api;
    ScriptedEngine unused;
    ClientUnderTest client;
};

TEST(DriveEndToEnd, ADriverDrivesAndEndsAServiceFromTheWindow) {
    InProcessServer server;
    server.AddAccount(AccountKind::Conducteur, "conducteur07", kPassword);
    server.AddAccount(AccountKind::Administrateur, "admin-essai", kPassword);
    {
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        ASSERT_EQ(admin
                      .Post("/api/admin/parc/ajouter",
                            {{"numero", "101"},
                             {"modele", "Norvale U12"},
                             {"categorie", "standards"},
                             {"statut", "Disponible"},
                             {"prochain_entretien", 30000},
                             {"kilometrage_total", 1000}},
                            token)
                      .status,
                  200);
        ASSERT_EQ(admin
                      .Post("/api/admin/associations",
                            {{"numero", "101"},
                             {"numero_omsi", "101"},
                             {"fichier_bus", "Vehicles\\Norvale_U12\\U12_Diesel.bus"}},
                            token)
                      .status,
                  200);
    }

    RealEngineClient real(server, "Local\\NorvaleClientE2E");
    ClientUnderTest& client = real.client;
    const std::uint16_t port = real.port;
    Interface& window = *client.window;
    DriveHost& host = *client.parts.host;
    const auto phase = [&] { return engine::S(host.driveState, key::kPhase); };

    StandIn game(client.profile.Path(), port);
    ASSERT_TRUE(game.Started());
    client.SignIn("conducteur07", kPassword);
    ASSERT_TRUE(Eventually([&] { return phase() == "Actif"; }, 120s))
        << "phase " << phase() << ", info " << engine::S(host.driveState, key::kInfo) << "\n"
        << game.Output();
    game.Say("go");

    // Reports every 10 s: the dashboard shows the kilometres the Cloud confirmed.
    const QRegularExpression title(QStringLiteral("^Bus 101 — En service — ([0-9\u202F]+,[0-9]{2}) km confirmés$"));
    ASSERT_TRUE(Eventually(
        [&] {
            return host.TitleLabel() && title.match(host.TitleLabel()->text()).hasMatch() &&
                   game.Output().find("fin du scenario") != std::string::npos && host.driveState->Real(key::kKm) > 0.5;
        },
        180s))
        << (host.TitleLabel() ? host.TitleLabel()->text().toStdString() : "no controls") << "\n"
        << game.Output();
    EXPECT_TRUE(
        qobject_cast<QLabel*>(window.Find(QStringLiteral("Footer")))->text().startsWith(QStringLiteral("●  Bus 101")));

    // "Terminer mon service", confirmed in the (unattended) box.
    ASSERT_TRUE(host.ActionButton());
    EXPECT_EQ(host.ActionButton()->text(), QStringLiteral("Terminer mon service"));
    client.boxes.QueueAnswer(platform::BoxAnswer::Yes);
    host.ActionButton()->click();
    EXPECT_EQ(client.boxes.Shown().back().text, "Terminer le service actuel ? Attendez la confirmation Cloud.");
    const auto finished = host.driveState;
    ASSERT_TRUE(Eventually([&] { return engine::S(finished, key::kPhase) == "Termine"; }, 60s))
        << engine::S(finished, key::kInfo);
    // The next tick starts a new run that must first see a new trip.
    ASSERT_TRUE(Eventually([&] { return host.driveState != finished && host.Running(); }, 5s));
    EXPECT_TRUE(engine::Flag(host.driveState, key::kRearm));
    EXPECT_EQ(engine::S(host.driveState, key::kPreviousKey), engine::S(finished, key::kServiceKey));

    // The Cloud's totals are the dashboard's.
    const double km = finished->Real(key::kKm);
    const auto stats = server.Client().Get("/api/conducteur/statistiques", window.driver->Token).json;
    EXPECT_NEAR(stats["km_total"].get<double>(), km, 1e-6);
    window.Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return Kpis(window).size() == 5; }));
    EXPECT_EQ(Kpis(window)[1], QStringLiteral("Kilomètres cumulés=") +
                                   QString::fromStdString(Culture::French().FormatFixed(km, 1, true)) +
                                   QStringLiteral(" km"));
    EXPECT_EQ(Kpis(window)[4], QStringLiteral("Services terminés=1"));

    // Signing out stops the waiting engine (asking again while it finishes a
    // wait, as the driver would) and closes the session.
    ASSERT_TRUE(Eventually(
        [&] {
            if (!window.busy && window.driver) {
                client.boxes.QueueAnswer(platform::BoxAnswer::Yes);
                qobject_cast<QPushButton*>(window.Find(QStringLiteral("Mode")))->click();
            }
            return !window.busy && !window.driver;
        },
        60s))
        << client.boxes.Shown().back().text;
    EXPECT_FALSE(host.Running());
    EXPECT_EQ(window.page, QStringLiteral("login"));
}

// The bus the stand-in drives is known to nobody: the engine asks for the
// assistant, whose dialog (shown by the window itself) offers the compatible
// fleet vehicle; choosing it stores the driver's association on the Cloud,
// and the engine then opens the service on that vehicle.
TEST(DriveEndToEnd, AnUnknownBusIsAssociatedThroughTheAssistantThenTheServiceStarts) {
    InProcessServer server;
    server.AddAccount(AccountKind::Conducteur, "conducteur07", kPassword);
    server.AddAccount(AccountKind::Administrateur, "admin-essai", kPassword);
    {
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        for (const char* number : {"101", "102"}) {
            const std::string file =
                number == std::string("101") ? "Vehicles\\Norvale_U12\\U12_Diesel.bus" : "Vehicles\\Autre\\Autre.bus";
            ASSERT_EQ(admin
                          .Post("/api/admin/parc/ajouter",
                                {{"numero", number},
                                 {"modele", "Norvale U12"},
                                 {"categorie", "standards"},
                                 {"statut", "Disponible"},
                                 {"prochain_entretien", 30000},
                                 {"kilometrage_total", 1000},
                                 {"fichiers_bus", {file}}},
                                token)
                          .status,
                      200);
        }
    }

    RealEngineClient real(server, "Local\\NorvaleAssistE2E");
    ClientUnderTest& client = real.client;
    const std::uint16_t port = real.port;
    Interface& window = *client.window;
    DriveHost& host = *client.parts.host;
    const auto phase = [&] { return engine::S(host.driveState, key::kPhase); };
    window.show();

    // The driver's hand on the dialog, whenever the window opens it.
    QStringList offered;
    int dialogs = 0;
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("AssistDialog"));
        if (dialog == nullptr || !dialog->isVisible()) return;
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("AssistChoice"));
        auto* primary = dialog->findChild<QPushButton*>(QStringLiteral("AssistPrimary"));
        if (combo == nullptr || primary == nullptr) return;
        ++dialogs;
        offered.clear();
        for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
        combo->setCurrentIndex(combo->findText(QStringLiteral("101 — Norvale U12")));
        primary->click();
    });
    hand.start(100);

    StandIn game(client.profile.Path(), port);
    ASSERT_TRUE(game.Started());
    client.SignIn("conducteur07", kPassword);
    ASSERT_TRUE(Eventually([&] { return phase() == "Actif"; }, 120s))
        << "phase " << phase() << ", info " << engine::S(host.driveState, key::kInfo) << ", dialogs " << dialogs << "\n"
        << game.Output();
    hand.stop();

    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(offered, QStringList{QStringLiteral("101 — Norvale U12")}) << "only the compatible vehicle";
    const std::string token = window.driver->Token;
    const auto personal = server.Client().Get("/api/conducteur/associations-personnelles", token).json;
    ASSERT_EQ(personal["associations"].size(), 1u) << personal.dump();
    EXPECT_EQ(personal["associations"][0]["numero"], "101");
    EXPECT_EQ(personal["associations"][0]["numero_omsi"], "101");
    const auto open = server.Client().Get("/api/conducteur/recuperation", token).json;
    ASSERT_EQ(open["services"].size(), 1u) << open.dump();
    EXPECT_EQ(open["services"][0]["numero"], "101");
    EXPECT_TRUE(client.boxes.Shown().empty()) << client.boxes.Shown().front().text;

    host.driveState->Set(key::kStop, true);
}

}  // namespace
}  // namespace norvale::client::testing
