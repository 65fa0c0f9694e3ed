#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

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

template <typename T>
T* Named(const Interface& window, const char* name) {
    return window.Find(QStringLiteral("ContentHost"))->findChild<T*>(QLatin1String(name));
}

// The real Cloud on loopback with a driver, a delegated administrator and the
// Direction account; a client wired to it.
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

    void SignInDriver(const std::string& identifier = "conducteur07") {
        client->SignIn(identifier, kPassword);
        ASSERT_TRUE(Eventually([&] { return Window().driver && Window().page == QLatin1String("dashboard"); }));
    }
    // A driver session, then the administrator one; ends on the administration dashboard.
    void SignInAdministrator(const std::string& identifier = "admin-essai") {
        SignInDriver();
        Window().Navigate(QStringLiteral("adminlogin"));
        client->SignIn(identifier, kPassword);
        ASSERT_TRUE(Eventually([&] { return Window().admin && Window().manager && !Window().busy; }));
    }
    // Navigates and waits until the page is built from its data.
    void Open(const QString& page, const char* widget) {
        Window().Navigate(page);
        ASSERT_TRUE(Eventually([&] {
            return Window().Find(QStringLiteral("ContentHost"))->findChild<QWidget*>(QLatin1String(widget)) != nullptr;
        })) << page.toStdString();
    }
    // Waits for the write started by a click to end.
    void Settle() {
        ASSERT_TRUE(Eventually([&] { return !Window().busy; }));
    }
    std::string LastBox() { return client->boxes.Shown().empty() ? "" : client->boxes.Shown().back().text; }
    std::size_t Boxes() { return client->boxes.Shown().size(); }
    // Whether the account signs in with this password on the Cloud now.
    bool SignsInWith(const std::string& identifier, const std::string& password) {
        auto answer = server.Client().Post("/api/login", {{"identifiant", identifier}, {"mot_de_passe", password}});
        if (answer.status != 200) return false;
        server.Client().Post("/api/logout", nlohmann::json::object(), answer.json.value("token", ""));
        return true;
    }

    server::testing::InProcessServer server;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
};

}  // namespace norvale::client::testing
