// Sign-in, sign-out, verification and the role rules, over HTTPS.
#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "common/protocol.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Runs the sign-in, session and role rules against an in-process server, once for each value that
// BothStores supplies. The tests create accounts on the server, sign in through the client and
// pass the returned token to later requests, checking statuses and JSON bodies. Sessions sets low
// throttle limits and a short idle time, so that a few requests or a jump of the fixture's clock
// are enough to reach them. BehindProxy is a fixture of its own because it needs other limits and
// a trusted proxy address.
class Sessions : public CloudTest {
protected:
    // Options() has to be static: it runs to build the argument of the base constructor, before
    // any part of Sessions exists.
    Sessions() : CloudTest(Options()) {}
    static ct::InProcessOptions Options() {
        ct::InProcessOptions o;
        // The expiry test steps the clock by 29 and 31 minutes, just under and just over this
        // value, so the two must change together.
        o.sessionIdle = std::chrono::minutes(30);
        // Three failures block an identifier, eight block an address, and the block lasts 15
        // minutes. The throttling tests below count their requests against these numbers.
        o.throttle = {3, 8, std::chrono::minutes(15)};
        return o;
    }
};

TEST_P(Sessions, SignInAnswersATokenAndTheUser) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    server.AddAccount(AccountKind::Administrateur, "delegue", "motdepasse-2");
    server.AddAccount(AccountKind::Direction, "direction", "motdepasse-3");
    // Each row signs in once. The identifier is posted exactly as written, so the second row shows
    // that the server itself trims it and ignores its case, then answers with the stored form.
    struct Case {
        const char* identifiant;
        const char* password;
        const char* role;
        const char* niveau;  // nullptr: none in the answer
        const char* shownAs;
    } cases[] = {
        {"conducteur1", "motdepasse-1", "conducteur", nullptr, "conducteur1"},
        {"  CONDUCTEUR1 ", "motdepasse-1", "conducteur", nullptr, "conducteur1"},  // trimmed, any case
        {"delegue", "motdepasse-2", "administrateur", "Administrateur", "delegue"},
        {"direction", "motdepasse-3", "administrateur", "Direction", "direction"},
    };
    for (const auto& c : cases) {
        const auto a = client.Post("/api/login", Json{{"identifiant", c.identifiant}, {"mot_de_passe", c.password}});
        // Fatal, because the lines below read fields that only a successful answer has.
        ASSERT_EQ(a.status, 200) << c.identifiant << " " << a.body;
        const std::string token = a.json["token"];
        EXPECT_TRUE(protocol::IsSessionToken(token)) << token;
        const auto& u = a.json["utilisateur"];
        EXPECT_EQ(u["identifiant"], c.shownAs);
        EXPECT_EQ(u["role"], c.role);
        EXPECT_EQ(u["changement_mdp_obligatoire"], false);
        // A driver's answer must lack the key altogether: a "niveau" present but null would make
        // contains() true and fail here.
        EXPECT_EQ(u.contains("niveau"), c.niveau != nullptr);
        if (c.niveau) {
            EXPECT_EQ(u["niveau"], c.niveau);
        }
    }
    // Only digests are stored: no token appears in the database.
    const auto token = client.SignIn("conducteur1", "motdepasse-1");
    // The session opened on the line above is still open when the snapshot is taken, so a token
    // stored in clear would be found.
    EXPECT_EQ(DatabaseSnapshot().find(token), std::string::npos);
}

TEST_P(Sessions, WrongIdentifierAndWrongPasswordLookTheSame) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const auto wrongPassword =
        client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "mauvais-mdp"}});
    const auto unknown = client.Post("/api/login", Json{{"identifiant", "personne"}, {"mot_de_passe", "mauvais-mdp"}});
    EXPECT_EQ(wrongPassword.status, 401);
    EXPECT_EQ(unknown.status, 401);
    // The whole bodies are compared, not just the messages: any difference between them would tell
    // a guesser which identifiers exist.
    EXPECT_EQ(wrongPassword.body, unknown.body);
    EXPECT_EQ(wrongPassword.Erreur(), "Identifiant ou mot de passe incorrect.");

    const std::string login = "/api/login";
    // Empty or overlong credentials are answered 401, like any wrong password. A missing field or
    // a number in place of text is a malformed request and gets 400.
    ExpectRefused({
        {"no identifier", login, "", Json{{"identifiant", ""}, {"mot_de_passe", "x"}}, 401},
        {"no password", login, "", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", ""}}, 401},
        {"password too long", login, "", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", std::string(2000, 'x')}},
         401},
        {"password missing", login, "", Json{{"identifiant", "conducteur1"}}, 400},
        {"identifier not text", login, "", Json{{"identifiant", 12}, {"mot_de_passe", "motdepasse-1"}}, 400},
    });
}

TEST_P(Sessions, PendingAndSuspendedAccountsCannotSignIn) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    // A fatal failure inside a helper only returns from the helper; this wrapper also stops the
    // test, which would otherwise go on without the invited account.
    ASSERT_NO_FATAL_FAILURE(Invite(admin, "invite", "Invité", "i@exemple.fr"));
    // The invited account is still pending, so an empty password must not be accepted as a match
    // for one that was never chosen.
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "invite"}, {"mot_de_passe", ""}}).status, 401);

    server.AddAccount(AccountKind::Conducteur, "suspendu", "motdepasse-1");
    ASSERT_EQ(
        client.Post("/api/admin/conducteurs/etat", Json{{"identifiant", "suspendu"}, {"actif", false}}, admin).status,
        200);
    // The right password earns a 403, which tells the owner about the suspension. The wrong one,
    // just below, gets the ordinary 401.
    const auto refused = client.Post("/api/login", Json{{"identifiant", "suspendu"}, {"mot_de_passe", "motdepasse-1"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "suspendu"}, {"mot_de_passe", "autre-chose"}}).status, 401)
        << "a suspension is revealed only to the right password";
}

TEST_P(Sessions, EachRouteAdmitsOnlyItsRoles) {
    const std::string driver = SignIn(AccountKind::Conducteur, "conducteur1");
    const std::string admin = SignIn(AccountKind::Administrateur, "delegue");
    const std::string direction = SignIn(AccountKind::Direction, "direction");
    // A token that was really issued and then ended: it has the right form, yet must be refused
    // like one that never existed.
    const std::string signedOut = SignIn(AccountKind::Conducteur, "parti");
    ASSERT_EQ(client.Send("POST", "/api/logout", "", "", signedOut).status, 200);

    // The first five entries open no session and must get 401 on every route. NewToken() gives a
    // well-formed token that no sign-in has handed out.
    const std::map<std::string, std::string> tokens = {
        {"none", ""},
        {"malformed", "ABC"},
        {"upper", std::string(64, 'A')},
        {"unknown", auth::NewToken()},
        {"signed-out", signedOut},
        {"driver", driver},
        {"admin", admin},
        {"direction", direction},
    };
    // A status other than 401 or 403 means that the role check was passed. On
    // administrateurs/etat, for example, an administrator gets 403 while the direction gets 404,
    // because it is let in and the account "personne" does not exist.
    struct Case {
        const char* method;
        const char* path;
        // Status for: none, malformed, upper, unknown, signed-out, driver, admin, direction.
        std::array<int, 8> status;
    } cases[] = {
        {"GET", "/api/me", {401, 401, 401, 401, 401, 200, 200, 200}},
        {"GET", "/api/parc", {401, 401, 401, 401, 401, 200, 200, 200}},
        {"GET", "/api/me/profil", {401, 401, 401, 401, 401, 200, 200, 200}},
        {"GET", "/api/admin/verifier", {401, 401, 401, 401, 401, 403, 200, 200}},
        {"GET", "/api/admin/conducteurs", {401, 401, 401, 401, 401, 403, 200, 200}},
        {"GET", "/api/admin/administrateurs", {401, 401, 401, 401, 401, 403, 200, 200}},
        {"POST", "/api/admin/administrateurs/etat", {401, 401, 401, 401, 401, 403, 403, 404}},
        {"POST", "/api/admin/parc/ajouter", {401, 401, 401, 401, 401, 403, 400, 400}},
    };
    // Gives the columns of Case::status their order. The map cannot do it, since it iterates by
    // sorted key and would begin with "admin".
    const std::array<const char*, 8> order = {"none",       "malformed", "upper", "unknown",
                                              "signed-out", "driver",    "admin", "direction"};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            // The same POST body serves both POST routes. It names no existing account and does
            // not suit the vehicle route, so even the admitted roles change nothing that a later
            // row depends on.
            const auto a =
                std::string(c.method) == "GET"
                    ? client.Get(c.path, tokens.at(order[i]))
                    : client.Post(c.path, Json{{"identifiant", "personne"}, {"actif", false}}, tokens.at(order[i]));
            EXPECT_EQ(a.status, c.status[i]) << c.method << " " << c.path << " with " << order[i] << ": " << a.body;
            if (a.status == 401 || a.status == 403) {
                EXPECT_FALSE(a.Erreur().empty());
            }
        }
    }
    EXPECT_EQ(client.Get("/api/admin/verifier", direction).json["direction"], true);
    EXPECT_EQ(client.Get("/api/admin/verifier", admin).json["direction"], false);
}

TEST_P(Sessions, LogoutEndsOnlyThatSession) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const auto first = client.SignIn("conducteur1", "motdepasse-1");
    const auto second = client.SignIn("conducteur1", "motdepasse-1");
    // If both sign-ins gave the same token, the checks below could not tell one session from the
    // other.
    ASSERT_NE(first, second);
    const auto out = client.Send("POST", "/api/logout", "", "", first);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(client.Get("/api/me", first).status, 401);
    // Signing out needs a live session too, so repeating it with the same token is refused.
    EXPECT_EQ(client.Send("POST", "/api/logout", "", "", first).status, 401);
    EXPECT_EQ(client.Get("/api/me", second).status, 200);
}

TEST_P(Sessions, ExpireAfterInactivityNotAfterUse) {
    const auto token = SignIn(AccountKind::Conducteur, "conducteur1");
    // Each accepted request restarts the 30-minute delay. Were it counted from sign-in, the second
    // request, at 58 minutes, would already fail; the last one comes 31 minutes after the previous
    // use and does.
    clock.Advance(std::chrono::minutes(29));
    EXPECT_EQ(client.Get("/api/me", token).status, 200);
    clock.Advance(std::chrono::minutes(29));  // 58 minutes after sign-in, 29 after the last use
    EXPECT_EQ(client.Get("/api/me", token).status, 200);
    clock.Advance(std::chrono::minutes(31));
    EXPECT_EQ(client.Get("/api/me", token).status, 401);
}

TEST_P(Sessions, RepeatedFailuresAreThrottledPerIdentifier) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    // The third failure is still answered 401; the block shows from the fourth attempt on.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "faux"}}).status,
                  401);
    }
    const auto blocked =
        client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}});
    EXPECT_EQ(blocked.status, 429) << "even the right password waits";
    EXPECT_FALSE(blocked.Erreur().empty());
    // An identifier that does not exist is throttled the same way.
    for (int i = 0; i < 3; ++i) client.Post("/api/login", Json{{"identifiant", "fantome"}, {"mot_de_passe", "faux"}});
    // At most seven attempts came before this one, fewer than the eight allowed per address, so
    // this 429 can only come from the identifier's own limit.
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "fantome"}, {"mot_de_passe", "faux"}}).status, 429);

    clock.Advance(std::chrono::minutes(15));
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}}).status,
              200);
}

TEST_P(Sessions, RepeatedFailuresAreThrottledPerAddress) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    for (int i = 0; i < 8; ++i) {
        // Eight different identifiers with one failure each: none comes near its limit of three,
        // only the address reaches its limit of eight.
        client.Post("/api/login", Json{{"identifiant", "essai" + std::to_string(i)}, {"mot_de_passe", "faux"}});
    }
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}}).status,
              429);
}

// Behind a reverse proxy on 127.0.0.1: the failures count against the client
// the proxy names, and only the proxy may name one.
class BehindProxy : public CloudTest {
protected:
    BehindProxy() : CloudTest(Options()) {}
    static ct::InProcessOptions Options() {
        ct::InProcessOptions o;
        // The limit per address is raised to 100 to keep it out of the way, so the refusals below
        // come from the limit of three.
        o.throttle = {3, 100, std::chrono::minutes(15)};
        o.tuneHttp = [](http::ServerSettings& s) { s.trustedProxies = *http::TrustedProxies::Parse("127.0.0.1"); };
        return o;
    }
    // `peer` is the address the server sees on the connection, `forwardedFor` what the header
    // claims. When the latter is empty no header is sent at all, which is a case of its own below.
    ct::HttpsClient From(const std::string& peer, const std::string& forwardedFor) {
        auto c = server.Client();
        c.BindLocalAddress(peer);
        if (!forwardedFor.empty()) c.AddHeader("X-Forwarded-For: " + forwardedFor);
        return c;
    }
    // The identifier is fixed so that only the address varies from one client to the next.
    static long Login(ct::HttpsClient& c, const std::string& password) {
        return c.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", password}}).status;
    }
};

TEST_P(BehindProxy, FailuresCountAgainstTheForwardedClientOnlyFromATrustedProxy) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    // Three failures of a client behind the proxy, one forged by a stranger
    // who writes that client's address himself.
    auto guesser = From("127.0.0.1", "198.51.100.1, 203.0.113.7");
    // Of the two addresses in this header the last one counts, being the one next to the proxy:
    // the failures go to 203.0.113.7.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(guesser, "faux"), 401);
    auto stranger = From("127.0.0.2", "203.0.113.9");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(stranger, "faux"), 401);

    struct Case {
        const char* peer;
        const char* forwardedFor;
        long status;
        const char* why;
    } cases[] = {
        {"127.0.0.1", "203.0.113.7", 429, "the guessing client, named by the proxy"},
        {"127.0.0.1", "10.9.9.9, 203.0.113.7", 429, "whatever the client wrote on its left"},
        {"127.0.0.1", "203.0.113.8", 200, "another client behind the same proxy"},
        {"127.0.0.1", "", 200, "the proxy itself, without a header"},
        {"127.0.0.2", "203.0.113.8", 429, "a stranger's header is ignored: his own address waits"},
        {"127.0.0.3", "203.0.113.9", 200, "nor can a stranger lock out the address he writes"},
    };
    // Every row uses the right password, so a 429 comes from earlier failures and no row adds a
    // failure that could disturb the next.
    for (const auto& c : cases) {
        auto from = From(c.peer, c.forwardedFor);
        EXPECT_EQ(Login(from, "motdepasse-1"), c.status) << c.why;
    }
}

// A TEST_P has no cases to run until its suite is instantiated, so each fixture needs its own line
// like this one.
INSTANTIATE_TEST_SUITE_P(Stores, BehindProxy, BothStores, StoreName);

TEST_P(Sessions, PasswordChangeClosesEverySessionOfThatAccountOnly) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const auto a = client.SignIn("conducteur1", "motdepasse-1");
    const auto b = client.SignIn("conducteur1", "motdepasse-1");
    const auto other = SignIn(AccountKind::Conducteur, "conducteur2");
    // The change is made from session `a`, which is closed along with `b`: the caller has to sign
    // in again too.
    const auto changed =
        client.Post("/api/me/mot-de-passe",
                    Json{{"ancien_mot_de_passe", "motdepasse-1"}, {"nouveau_mot_de_passe", "nouveau-mdp-2"}}, a);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json["message"], "Mot de passe modifié. Reconnectez-vous.");
    EXPECT_EQ(client.Get("/api/me", a).status, 401);
    EXPECT_EQ(client.Get("/api/me", b).status, 401);
    EXPECT_EQ(client.Get("/api/me", other).status, 200);
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}}).status,
              401);
    // SignIn returns a token rather than a status, so a refusal would show as an exception.
    EXPECT_NO_THROW(client.SignIn("conducteur1", "nouveau-mdp-2"));
}

TEST_P(Sessions, PasswordChangeRefusals) {
    // The account made by this helper has the password "motdepasse-essai", which the rows below
    // give as the current one wherever that check must pass.
    const auto token = SignIn(AccountKind::Conducteur, "conducteur1");
    // Each row breaks one rule and expects its message. "court" has 5 characters, under the
    // minimum of 8, and 129 is one above the maximum of 128. A wrong current password is a 400,
    // not a 401, since the session itself is valid.
    ExpectRefused(
        "/api/me/mot-de-passe",
        {
            {Json{{"ancien_mot_de_passe", "faux-mdp-1"}, {"nouveau_mot_de_passe", "nouveau-mdp-2"}}, 400,
             "Mot de passe actuel incorrect."},
            {Json{{"ancien_mot_de_passe", "motdepasse-essai"}, {"nouveau_mot_de_passe", "court"}}, 400,
             "Le nouveau mot de passe doit compter de 8 à 128 caractères."},
            {Json{{"ancien_mot_de_passe", "motdepasse-essai"}, {"nouveau_mot_de_passe", std::string(129, 'x')}}, 400,
             "Le nouveau mot de passe doit compter de 8 à 128 caractères."},
            {Json{{"ancien_mot_de_passe", "motdepasse-essai"}, {"nouveau_mot_de_passe", "motdepasse-essai"}}, 400,
             "Le nouveau mot de passe doit différer de l’actuel."},
            {Json{{"ancien_mot_de_passe", "motdepasse-essai"}}, 400, "Champ « nouveau_mot_de_passe » manquant."},
            {Json{{"ancien_mot_de_passe", true}, {"nouveau_mot_de_passe", "nouveau-mdp-2"}}, 400,
             "Champ « ancien_mot_de_passe » : texte attendu."},
        },
        token);
    // A refused change must leave the session open, unlike a successful one.
    EXPECT_EQ(client.Get("/api/me", token).status, 200);
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, Sessions, BothStores, StoreName);

}  // namespace norvale::server
