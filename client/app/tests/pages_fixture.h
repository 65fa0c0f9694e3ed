#pragma once

// A window signed in to the real norvale-cloud on loopback, for the tests of
// the form pages: accounts, vehicles seeded through the Cloud's own routes,
// and the widgets of the page shown.
#include <QWidget>
#include <string>
#include <vector>

#include "client/pages/page_ops.h"
#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {

class PagesTest : public ::testing::Test {
protected:
    PagesTest() {
        server.AddAccount(server::testing::AccountKind::Conducteur, "conducteur07", kPassword);
        server.AddAccount(server::testing::AccountKind::Administrateur, "admin-essai", kPassword);
        cloud::ApiSettings api;
        api.origin = server.Origin();
        api.caBundle = server.CaFile().string();
        client = std::make_unique<ClientUnderTest>(api, engine);
    }
    ~PagesTest() override {
        if (client->parts.host->driveState) client->parts.host->driveState->Set(engine::key::kStop, true);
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

    void SignInDriver() {
        client->SignIn("conducteur07", kPassword);
        ASSERT_TRUE(Eventually([&] { return Window().driver && !Window().busy && Window().lastCloudRead.isValid(); }));
    }
    // Both sessions, ending in the administration space.
    void SignInBoth() {
        SignInDriver();
        Window().Navigate(QStringLiteral("adminlogin"));
        client->SignIn("admin-essai", kPassword);
        ASSERT_TRUE(Eventually([&] { return Window().manager && Window().admin && !Window().busy; }));
    }
    // Navigates and waits until the page has been read and built.
    void Show(const QString& page) {
        Window().Navigate(page);
        ASSERT_TRUE(Eventually([&] { return !Window().busy && Window().lastCloudRead.isValid(); }))
            << page.toStdString();
    }
    // Waits for the end of a write started by a click.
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

    std::vector<platform::BoxRequest> BoxesSince(std::size_t before) {
        const auto shown = client->boxes.Shown();
        return {shown.begin() + static_cast<std::ptrdiff_t>(std::min(before, shown.size())), shown.end()};
    }

    server::testing::InProcessServer server;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
};

}  // namespace norvale::client::testing
