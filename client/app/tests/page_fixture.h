#pragma once

// A window signed in to the real norvale-cloud on loopback, for the tests of
// the pages: a driver, a delegated administrator and the Direction account,
// vehicles seeded through the Cloud's own routes, and the widgets of the page
// shown.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>
#include <vector>

#include "client/pages/page_ops.h"
#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {

// The value beside an information row's label in the page shown, or "<absent>".
inline QString InfoValue(const Interface& window, const QString& label) {
    QWidget* host = window.Find(QStringLiteral("ContentHost"));
    for (QLabel* name : host->findChildren<QLabel*>()) {
        if (name->text() != label || name->parentWidget() == nullptr || name->parentWidget()->layout() == nullptr)
            continue;
        QLayout* row = name->parentWidget()->layout();
        const int at = row->indexOf(name);
        if (at < 0 || at + 1 >= row->count()) continue;
        if (auto* value = qobject_cast<QLabel*>(row->itemAt(at + 1)->widget())) return value->text();
    }
    return QStringLiteral("<absent>");
}

// Every label text of the page shown.
inline QStringList PageTexts(const Interface& window) {
    QStringList texts;
    for (QLabel* label : window.Find(QStringLiteral("ContentHost"))->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

class PageTest : public ::testing::Test {
protected:
    PageTest() {
        server.AddAccount(server::testing::AccountKind::Conducteur, "conducteur07", kPassword, "c07@example.test");
        server.AddAccount(server::testing::AccountKind::Administrateur, "admin-essai", kPassword);
        server.AddAccount(server::testing::AccountKind::Direction, "direction", kPassword);
        client = std::make_unique<ClientUnderTest>(Api(), engine);
    }
    ~PageTest() override {
        if (client->window && client->parts.host->driveState)
            client->parts.host->driveState->Set(engine::key::kStop, true);
        const int started = static_cast<int>(engine.Starts().size());
        client.reset();
        Eventually([&] { return engine.Ended() >= started; }, std::chrono::seconds(10));
    }

    cloud::ApiSettings Api() const {
        cloud::ApiSettings api;
        api.origin = server.Origin();
        api.caBundle = server.CaFile().string();
        return api;
    }
    Interface& Window() { return *client->window; }
    PageContext Page() { return PageContext{Window(), *client->parts.sessions, client->boxes}; }
    QWidget& Content() { return *Window().Find(QStringLiteral("ContentHost")); }
    template <typename T>
    T* Named(const char* name) {
        return Content().findChild<T*>(QLatin1String(name));
    }

    // The page built from these lists, with both sessions present (none is used).
    void Render(const QString& page, std::vector<Record> fleet, Record payload, bool administration) {
        Window().driver = cloud::Session{std::string(64, 'd'), "conducteur07", "conducteur"};
        Window().manager = cloud::Session{std::string(64, 'e'), "admin-essai", "administrateur"};
        Window().admin = administration;
        Window().page = page;
        Window().fleet = std::move(fleet);
        Window().payload = std::move(payload);
        Window().Render();
    }

    // Ends on the driver's dashboard, read from the Cloud.
    void SignInDriver(const std::string& identifier = "conducteur07") {
        client->SignIn(identifier, kPassword);
        ASSERT_TRUE(Eventually([&] {
            return Window().driver && Window().page == QLatin1String("dashboard") && !Window().busy &&
                   Window().lastCloudRead.isValid();
        }));
    }
    // A driver session, then the administrator one; ends on the administration dashboard.
    void SignInAdministrator(const std::string& identifier = "admin-essai") {
        SignInDriver();
        Window().Navigate(QStringLiteral("adminlogin"));
        client->SignIn(identifier, kPassword);
        ASSERT_TRUE(Eventually([&] { return Window().admin && Window().manager && !Window().busy; }));
    }
    // Navigates and waits until the page has been read and built.
    void Show(const QString& page) {
        Window().Navigate(page);
        ASSERT_TRUE(Eventually([&] { return !Window().busy && Window().lastCloudRead.isValid(); }))
            << page.toStdString();
    }
    // Navigates and waits until the page shows this widget.
    void Open(const QString& page, const char* widget) {
        Window().Navigate(page);
        ASSERT_TRUE(Eventually([&] { return Named<QWidget>(widget) != nullptr; })) << page.toStdString();
    }
    // Waits for the end of a write started by a click, and of the read it starts.
    void Settle() {
        ASSERT_TRUE(Eventually([&] { return !Window().busy && Window().loadingGeneration == -1; }));
    }

    // A vehicle added through the Cloud's administrator route.
    void AddVehicle(const std::string& numero, const std::string& modele, const std::string& categorie = "standards",
                    const std::string& statut = "Disponible") {
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        const auto added = admin.Post("/api/admin/parc/ajouter",
                                      {{"numero", numero},
                                       {"modele", modele},
                                       {"categorie", categorie},
                                       {"statut", statut},
                                       {"prochain_entretien", 30000},
                                       {"kilometrage_total", 1200}},
                                      token);
        ASSERT_EQ(added.status, 200) << added.body;
    }
    std::optional<std::string> QueryText(const std::string& sql, const std::string& parameter) {
        std::optional<std::string> text;
        server.Server().Store().Read([&](server::store::Connection& c) { text = c.QueryText(sql, {parameter}); });
        return text;
    }
    // Whether the account signs in with this password on the Cloud now.
    bool SignsInWith(const std::string& identifier, const std::string& password) {
        auto answer = server.Client().Post("/api/login", {{"identifiant", identifier}, {"mot_de_passe", password}});
        if (answer.status != 200) return false;
        server.Client().Post("/api/logout", nlohmann::json::object(), answer.json.value("token", ""));
        return true;
    }

    std::string LastBox() { return client->boxes.Shown().empty() ? "" : client->boxes.Shown().back().text; }
    std::size_t Boxes() { return client->boxes.Shown().size(); }
    std::vector<platform::BoxRequest> BoxesSince(std::size_t before) {
        const auto shown = client->boxes.Shown();
        return {shown.begin() + static_cast<std::ptrdiff_t>(std::min(before, shown.size())), shown.end()};
    }

    server::testing::InProcessServer server;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
};

}  // namespace norvale::client::testing
