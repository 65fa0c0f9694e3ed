// Secrets at rest: the database holds no usable link, a mail's body goes once
// its link has served, and only this machine's relay may be reached in clear.
#include <functional>
#include <regex>

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/mail/smtp_sender.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// The token of the first mail's link (the mail may have been blanked since:
// `mails` is read before).
std::string MailedToken(const std::vector<mail::QueuedMail>& mails) {
    const std::regex link("/activation\\?jeton=([0-9a-f]{64})");
    std::smatch found;
    if (mails.empty() || !std::regex_search(mails.front().mail.body, found, link)) return "";
    return found[1];
}

class SecretsAtRest : public CloudTest {
protected:
    void SetUp() override {
        admin = SignIn(AccountKind::Administrateur, "admin");
        ASSERT_NO_FATAL_FAILURE(Invite(admin, "elise", "Élise", "elise@exemple.fr"));
        token = MailedToken(server.Mails());
        ASSERT_FALSE(token.empty());
    }

    std::string FirstBody() { return server.Mails().front().mail.body; }

    std::string admin;
    std::string token;
};

TEST_P(SecretsAtRest, TheDatabaseHoldsTheLinksDigestOnly) {
    const auto snapshot = DatabaseSnapshot();
    const auto links = snapshot.substr(snapshot.find("[liens_compte]"));
    EXPECT_EQ(links.find(token), std::string::npos) << "the link in clear";
    EXPECT_NE(links.find(auth::TokenDigest(token)), std::string::npos);
}

// The mail that carried a link keeps its body (for the operator's `outbox`)
// only while the link can still be used.
TEST_P(SecretsAtRest, AMailsBodyGoesOnceItsLinkIsUsedReplacedOrLapsed) {
    struct Case {
        const char* name;
        std::function<void()> serve;
    } cases[] = {
        {"used",
         [&] {
             const std::string form = "jeton=" + token + "&mot_de_passe=motdepasse-1&confirmation=motdepasse-1";
             ASSERT_EQ(client.Send("POST", "/activation", form, "application/x-www-form-urlencoded", "").status, 200);
         }},
        {"replaced",
         [&] {
             ASSERT_EQ(client.Post("/api/admin/conducteurs/envoyer-lien", Json{{"identifiant", "elise"}}, admin).status,
                       200);
         }},
        {"lapsed",
         [&] {
             clock.Advance(std::chrono::hours(73));
             server.Server().CleanUpNow();
         }},
    };
    for (const auto& c : cases) {
        // A fresh invitation per case: the previous case's account goes first.
        server.Server().Store().WriteAndWait([](store::Connection& db) {
            db.Execute("DELETE FROM courriels");
            db.Execute("DELETE FROM comptes WHERE identifiant = 'elise'");
        });
        ASSERT_NO_FATAL_FAILURE(Invite(admin, "elise", "Élise", "elise@exemple.fr"));
        token = MailedToken(server.Mails());
        ASSERT_NE(FirstBody().find(token), std::string::npos) << c.name << ": readable while the link is live";
        ASSERT_NO_FATAL_FAILURE(c.serve()) << c.name;
        EXPECT_EQ(FirstBody(), "") << c.name;
    }
}

TEST_P(SecretsAtRest, TheCleanUpForgetsWhatHasServed) {
    const auto driver = SignIn(AccountKind::Conducteur, "conducteur1");
    const std::string form = "jeton=" + token + "&mot_de_passe=motdepasse-1&confirmation=motdepasse-1";
    ASSERT_EQ(client.Send("POST", "/activation", form, "application/x-www-form-urlencoded", "").status, 200);
    auto count = [&](const char* sql) {
        std::int64_t n = 0;
        server.Server().Store().Read([&](store::Connection& c) { n = c.QueryInt(sql).value_or(0); });
        return n;
    };
    server.Server().CleanUpNow();
    EXPECT_EQ(count("SELECT count(*) FROM liens_compte"), 1) << "a used link is kept a day";
    EXPECT_EQ(count("SELECT count(*) FROM courriels"), 1) << "a blanked mail is kept a month";

    // A day later, the driver's session kept in use, the administrator's idle.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(std::chrono::hours(9));
        ASSERT_EQ(client.Get("/api/parc", driver).status, 200);
        // The use is recorded in the background: wait for it.
        const auto now = clock.UnixSeconds();
        ASSERT_TRUE(
            test_support::WaitUntil([&] { return count("SELECT max(derniere_activite) FROM sessions") == now; }));
    }
    server.Server().CleanUpNow();
    EXPECT_EQ(count("SELECT count(*) FROM liens_compte"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1) << "the session in use stays, the idle one goes";
    EXPECT_EQ(client.Get("/api/parc", admin).status, 401);

    // A month after its link lapsed (three days after it was sent).
    clock.Advance(std::chrono::hours(33 * 24));
    server.Server().CleanUpNow();
    EXPECT_EQ(count("SELECT count(*) FROM courriels"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 0);
}

TEST(SmtpRelay, OnlyThisMachinesHostMayBeReachedWithoutTls) {
    const struct {
        const char* url;
        bool loopback;
    } cases[] = {
        {"smtp://127.0.0.1:2525", true},
        {"smtp://localhost:587", true},
        {"smtp://LOCALHOST:587", true},
        {"smtp://[::1]:587", true},
        {"smtp://127.0.0.1.relais.example:587", false},
        {"smtp://localhost.relais.example:587", false},
        {"smtp://relais.example:587/://127.0.0.1", false},
        {"smtp://127.0.0.1@relais.example:587", false},
        {"smtp://relais.example:587?h=://localhost", false},
        {"smtp://relais.example:587", false},
        {"pas une adresse", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::SmtpSender::IsLoopbackRelay(c.url), c.loopback) << c.url;
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, SecretsAtRest, BothStores, StoreName);

}  // namespace norvale::server
