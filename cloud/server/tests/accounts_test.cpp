// Profiles, driver and administrator accounts, invitations and the
// activation page, over HTTPS.
#include <regex>

#include "cloud/server/tests/cloud_fixture.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// The single-use token of the last link mailed to `to`.
std::string LastLinkToken(ct::InProcessServer& server, const std::string& to) {
    // The group captures exactly 64 lowercase hexadecimal digits, the form in which the tests
    // expect a token to appear in the link.
    const std::regex link("/activation\\?jeton=([0-9a-f]{64})");
    std::string token;
    for (const auto& m : server.Mails()) {
        std::smatch found;
        // No break here: a later mail to the same address overwrites an earlier match, so after an
        // invitation and a resent link the newer token wins. With no matching mail the result
        // stays empty, which callers must catch themselves.
        if (m.mail.to == to && std::regex_search(m.mail.body, found, link)) token = found[1];
    }
    return token;
}

// Builds the body the activation page would submit. The token goes in as it is because hexadecimal
// digits need no escaping; both passwords are percent-encoded byte by byte.
std::string Form(const std::string& token, const std::string& password, const std::string& confirmation) {
    auto encode = [](const std::string& s) {
        std::string out;
        // The bytes must be unsigned: a negative char would be undefined for isalnum and would
        // print as more than two digits with %02X.
        for (const unsigned char c : s) {
            // Room for a percent sign, two digits and the terminating zero. A space becomes %20,
            // and é, two bytes in UTF-8, becomes %C3%A9.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buffer);
        }
        return out;
    };
    return "jeton=" + token + "&mot_de_passe=" + encode(password) + "&confirmation=" + encode(confirmation);
}

class Accounts : public CloudTest {
protected:
    // The body is sent as given, so values must already be encoded, as Form does. The answer is an
    // HTML page, so tests search its text instead of reading JSON.
    ct::HttpsClient::Answer PostForm(const std::string& body) {
        return client.Send("POST", "/activation", body, "application/x-www-form-urlencoded", "");
    }
};

// Covers reading the profile, then a save that changes the identifier and the display name
// together, confirmed by the account's current password.
TEST_P(Accounts, ProfileReadAndSave) {
    const auto token = SignIn(AccountKind::Conducteur, "conducteur1", "c1@exemple.fr");
    const auto read = client.Get("/api/me/profil", token);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json["profil"]["identifiant"], "conducteur1");
    EXPECT_EQ(read.json["profil"]["email"], "c1@exemple.fr");
    // regex_match must cover the whole string: C00042 passes, while C0042 or C000421 does not.
    EXPECT_TRUE(std::regex_match(read.json["profil"]["matricule"].get<std::string>(), std::regex("C[0-9]{5}")));

    const auto saved = client.Post(
        "/api/me/profil",
        Json{{"identifiant", " nouveau_nom "}, {"nom_affiche", "Jean Dupont"}, {"mot_de_passe", "motdepasse-essai"}},
        token);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The identifier was sent with a space on each side and comes back without them, so it is
    // trimmed before it is stored.
    EXPECT_EQ(saved.json["profil"]["identifiant"], "nouveau_nom");
    // The token issued before the rename still opens the session: it stays tied to the account,
    // not to the identifier used at sign-in.
    EXPECT_EQ(client.Get("/api/me", token).json["utilisateur"]["nom_affiche"], "Jean Dupont");
    EXPECT_NO_THROW(client.SignIn("nouveau_nom", "motdepasse-essai"));
    // The password is still the right one, so this 401 shows that the former identifier no longer
    // leads to the account.
    EXPECT_EQ(
        client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-essai"}}).status,
        401);
}

// Each case breaks one field of a request that is otherwise valid, so the message received can be
// traced to that field alone.
TEST_P(Accounts, ProfileRefusals) {
    const auto token = SignIn(AccountKind::Conducteur, "conducteur1");
    server.AddAccount(AccountKind::Conducteur, "pris");
    const Json good{{"identifiant", "conducteur1"}, {"nom_affiche", "Jean"}, {"mot_de_passe", "motdepasse-essai"}};
    // Works on a copy of good, so one case's change never carries over into the next. The value
    // may have the wrong JSON type, as with the number 42 below.
    auto with = [&](const char* key, Json value) {
        Json b = good;
        b[key] = std::move(value);
        return b;
    };
    // The lengths sit at the edges: "ab" is one short of 3, 81 characters is one over 80, and " J
    // " has three characters but only one once trimmed. "PRIS" conflicts with the existing "pris",
    // so uniqueness ignores case.
    ExpectRefused("/api/me/profil",
                  {
                      {with("identifiant", "ab"), 400,
                       "Identifiant invalide : 3 à 32 caractères parmi lettres, chiffres, « _ » et « - »."},
                      {with("identifiant", "a b c"), 400,
                       "Identifiant invalide : 3 à 32 caractères parmi lettres, chiffres, « _ » et « - »."},
                      {with("identifiant", "élise"), 400,
                       "Identifiant invalide : 3 à 32 caractères parmi lettres, chiffres, « _ » et « - »."},
                      {with("nom_affiche", " J "), 400, "Nom affiché invalide : 2 à 80 caractères."},
                      {with("nom_affiche", std::string(81, 'x')), 400, "Nom affiché invalide : 2 à 80 caractères."},
                      {with("mot_de_passe", "mauvais"), 400, "Mot de passe actuel incorrect."},
                      {with("identifiant", "PRIS"), 409, "Cet identifiant est déjà utilisé."},
                      {with("nom_affiche", 42), 400, "Champ « nom_affiche » : texte attendu."},
                  },
                  token);
}

// Other domains can veto a change of identifier through hooks in the server's context. This guard
// refuses unconditionally, so what differs between the two requests below is whether the
// identifier changes.
TEST_P(Accounts, IdentifierChangeFollowsTheGuardsOfOtherDomains) {
    const auto token = SignIn(AccountKind::Conducteur, "conducteur1");
    // A guard receives the store connection and a number, and returns a message to refuse. The
    // service answers 409 with that message unchanged.
    server.Server().Ctx().accountHooks.identifierChangeGuards.push_back([](store::Connection&, std::int64_t) {
        return std::optional<std::string>("Service en cours : identifiant figé.");
    });
    const auto refused = client.Post(
        "/api/me/profil",
        Json{{"identifiant", "autre_nom"}, {"nom_affiche", "Jean"}, {"mot_de_passe", "motdepasse-essai"}}, token);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.Erreur(), "Service en cours : identifiant figé.");
    // The display name alone may still change.
    EXPECT_EQ(
        client
            .Post("/api/me/profil",
                  Json{{"identifiant", "conducteur1"}, {"nom_affiche", "Jean"}, {"mot_de_passe", "motdepasse-essai"}},
                  token)
            .status,
        200);
}

// Follows one account from invitation to first sign-in. The steps build on each other: the token
// read from the mail is used for the page, the refused forms, the accepted form and the final
// single-use checks.
TEST_P(Accounts, InvitationThenActivationPageThenSignIn) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    // The stray spaces check trimming on the three fields. The angle brackets and the accent in
    // the name must come back unaltered in the JSON list.
    const auto invited = client.Post(
        "/api/admin/conducteurs",
        Json{{"identifiant", " conducteur03 "}, {"nom_affiche", " Élise <Martin> "}, {"email", " elise@exemple.fr "}},
        admin);
    ASSERT_EQ(invited.status, 200) << invited.body;
    EXPECT_EQ(invited.json["message"], "Invitation envoyée à elise@exemple.fr.");

    const auto list = client.Get("/api/admin/conducteurs", admin);
    // The signed-in administrator is not counted: this list holds driver accounts.
    ASSERT_EQ(list.json["conducteurs"].size(), 1u);
    const auto& row = list.json["conducteurs"][0];
    EXPECT_EQ(row["identifiant"], "conducteur03");
    EXPECT_EQ(row["nom_affiche"], "Élise <Martin>");
    // An invited account is inactive, pending and unverified. These flags are the numbers 0 and 1,
    // not JSON booleans, and the three of them flip once the password is set.
    EXPECT_EQ(row["actif"], 0);
    EXPECT_EQ(row["invitation_en_attente"], 1);
    EXPECT_EQ(row["email_verifie"], 0);
    EXPECT_GT(row["id"].get<int>(), 0);

    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mail.subject, "Norvale — activez votre compte conducteur");
    const std::string token = LastLinkToken(server, "elise@exemple.fr");
    // LastLinkToken returns an empty string when it finds no link. Stopping here matters because
    // find("") succeeds everywhere and would make the searches below meaningless.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(mails[0].mail.body.find(server.Origin() + "/activation?jeton="), std::string::npos);
    // The snapshot is text in which each table starts with its name in brackets. The mail table is
    // left out of the search, since a stored mail body legitimately contains the link; the token
    // must not appear before or after it.
    const auto snapshot = DatabaseSnapshot();
    const auto outbox = snapshot.find("[courriels]");
    // Starting one past the opening bracket finds the next table's header. A table must follow,
    // because substr throws when given npos.
    const auto nextTable = snapshot.find("\n[", outbox + 1);
    EXPECT_EQ(snapshot.substr(0, outbox).find(token), std::string::npos) << "only the link's digest is stored";
    EXPECT_EQ(snapshot.substr(nextTable).find(token), std::string::npos) << "only the link's digest is stored";

    const auto page = client.Get("/activation?jeton=" + token);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Activez votre compte"), std::string::npos);
    EXPECT_NE(page.body.find("conducteur03"), std::string::npos);
    // The page carries the token in a form field, so that submitting the form sends it back with
    // the new password.
    EXPECT_NE(page.body.find("name=\"jeton\" value=\"" + token + "\""), std::string::npos);
    EXPECT_NE(page.headers.at("content-security-policy").find("default-src 'none'"), std::string::npos);
    // The token is part of the page's address, and no-referrer keeps the browser from passing that
    // address on in a Referer header.
    EXPECT_EQ(page.headers.at("referrer-policy"), "no-referrer");

    struct Refusal {
        std::string password;
        std::string confirmation;
        const char* shown;
    } refusals[] = {
        {"court", "court", "Le mot de passe doit compter de 8 à 128 caractères."},
        {std::string(129, 'x'), std::string(129, 'x'), "Le mot de passe doit compter de 8 à 128 caractères."},
        {"motdepasse-1", "motdepasse-2", "Les deux mots de passe ne correspondent pas."},
    };
    // The three attempts use the same token that succeeds afterwards, so a refused form must not
    // use up the link. The lengths tried are 5 and 129 against a range of 8 to 128.
    for (const auto& r : refusals) {
        const auto a = PostForm(Form(token, r.password, r.confirmation));
        EXPECT_EQ(a.status, 400);
        EXPECT_NE(a.body.find(r.shown), std::string::npos) << r.shown;
    }
    // A refused form must leave nothing behind: the account cannot be opened with the password
    // that was turned down.
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur03"}, {"mot_de_passe", "court"}}).status, 401);

    // The spaces and the accented letter make the password depend on correct form decoding; the
    // sign-in that follows sends the same text as JSON and must match.
    const auto done = PostForm(Form(token, "mon mot de passe é", "mon mot de passe é"));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("Mot de passe enregistré"), std::string::npos);
    EXPECT_NO_THROW(client.SignIn("conducteur03", "mon mot de passe é"));
    const auto after = client.Get("/api/admin/conducteurs", admin).json["conducteurs"][0];
    EXPECT_EQ(after["actif"], 1);
    EXPECT_EQ(after["invitation_en_attente"], 0);
    EXPECT_EQ(after["email_verifie"], 1);

    // Single use: neither the page nor the form works a second time.
    EXPECT_EQ(client.Get("/activation?jeton=" + token).status, 404);
    EXPECT_EQ(PostForm(Form(token, "autre mot de passe", "autre mot de passe")).status, 404);
    // The second form was refused with 404, and the first password still works, so the reused link
    // changed nothing.
    EXPECT_NO_THROW(client.SignIn("conducteur03", "mon mot de passe é"));
}

// A link stops working in two ways, tested in turn: a newer link for the same account replaces it,
// or its time runs out.
TEST_P(Accounts, LinksExpireAndNewOnesReplaceOldOnes) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    // A failed ASSERT inside a helper returns from that helper alone. The wrapper checks for it
    // and ends this test as well.
    ASSERT_NO_FATAL_FAILURE(Invite(admin, "lent", "Lent", "lent@exemple.fr"));
    const auto first = LastLinkToken(server, "lent@exemple.fr");
    ASSERT_EQ(client.Post("/api/admin/conducteurs/envoyer-lien", Json{{"identifiant", "lent"}}, admin).status, 200);
    const auto second = LastLinkToken(server, "lent@exemple.fr");
    // Were both reads to return the same token, the next two checks would contradict each other,
    // so the test stops here.
    ASSERT_NE(first, second);
    EXPECT_EQ(client.Get("/activation?jeton=" + first).status, 404) << "a new link replaces the old one";
    EXPECT_EQ(client.Get("/activation?jeton=" + second).status, 200);
    // The link opened just before, and opening the page does not consume it, so the change to 404
    // comes from the clock. At 73 hours the link is past its lifetime for both page and form.
    clock.Advance(std::chrono::hours(73));
    EXPECT_EQ(client.Get("/activation?jeton=" + second).status, 404);
    EXPECT_EQ(PostForm(Form(second, "motdepasse-1", "motdepasse-1")).status, 404);
    // A malformed token and a missing one get the same 404 as an expired or replaced link.
    EXPECT_EQ(client.Get("/activation?jeton=pas-un-jeton").status, 404);
    EXPECT_EQ(client.Get("/activation").status, 404);
}

// For an active driver the same route sends a password recovery link instead of an invitation.
// Requesting it changes nothing yet; using it sets the new password and ends the open sessions.
TEST_P(Accounts, RecoveryLinkForAnActiveDriverClosesItsSessions) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    const auto driver = SignIn(AccountKind::Conducteur, "oublieux", "oublieux@exemple.fr");
    const auto sent = client.Post("/api/admin/conducteurs/envoyer-lien", Json{{"identifiant", "oublieux"}}, admin);
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.json["message"], "Lien de nouveau mot de passe envoyé à oublieux@exemple.fr.");
    EXPECT_EQ(server.Mails().back().mail.subject, "Norvale — nouveau mot de passe");
    EXPECT_EQ(client.Get("/api/me", driver).status, 200) << "the old password stays until the link is used";
    const auto token = LastLinkToken(server, "oublieux@exemple.fr");
    const auto page = client.Get("/activation?jeton=" + token);
    EXPECT_NE(page.body.find("Nouveau mot de passe"), std::string::npos);
    ASSERT_EQ(PostForm(Form(token, "retrouve-123", "retrouve-123")).status, 200);
    // This token answered 200 after the link was sent, so it was the form that closed the session.
    EXPECT_EQ(client.Get("/api/me", driver).status, 401);
    EXPECT_NO_THROW(client.SignIn("oublieux", "retrouve-123"));
}

// Three driver routes are tried against accounts in different states: one without an email
// address, one still pending, and a Direction account that these routes must not reach.
TEST_P(Accounts, DriverManagementRefusals) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    server.AddAccount(AccountKind::Conducteur, "sans_email");
    // This account exists, yet the driver route answers 404, just as it does for an unknown
    // identifier.
    server.AddAccount(AccountKind::Direction, "direction");
    ASSERT_NO_FATAL_FAILURE(Invite(admin, "attente", "Attente", "a@exemple.fr"));
    const std::string invite = "/api/admin/conducteurs";
    const std::string link = "/api/admin/conducteurs/envoyer-lien";
    const std::string state = "/api/admin/conducteurs/etat";
    // The address containing a line break would otherwise add a Bcc header to the mail. "ATTENTE"
    // shows that a pending invitation already reserves its identifier, whatever the case. For
    // actif, both the string "false" and the number 0 are refused, even though the list itself
    // reports 0 and 1.
    ExpectRefused({
        {"", invite, admin, Json{{"identifiant", "x.y"}, {"nom_affiche", "Nom"}, {"email", "a@b.fr"}}, 400,
         "Identifiant invalide : 3 à 32 caractères parmi lettres, chiffres, « _ » et « - »."},
        {"", invite, admin, Json{{"identifiant", "nouveau"}, {"nom_affiche", "N"}, {"email", "a@b.fr"}}, 400,
         "Nom affiché invalide : 2 à 80 caractères."},
        {"", invite, admin, Json{{"identifiant", "nouveau"}, {"nom_affiche", "Nom"}, {"email", "ab.fr"}}, 400,
         "Adresse email invalide."},
        {"", invite, admin,
         Json{{"identifiant", "nouveau"}, {"nom_affiche", "Nom"}, {"email", "a@b.fr\r\nBcc: tous@b.fr"}}, 400,
         "Adresse email invalide."},
        {"", invite, admin, Json{{"identifiant", "ATTENTE"}, {"nom_affiche", "Nom"}, {"email", "a@b.fr"}}, 409,
         "Cet identifiant est déjà utilisé."},
        {"", invite, admin, Json{{"identifiant", "nouveau"}, {"nom_affiche", "Nom"}}, 400, "Champ « email » manquant."},
        {"", link, admin, Json{{"identifiant", "personne"}}, 404, "Compte conducteur introuvable."},
        {"", link, admin, Json{{"identifiant", "direction"}}, 404, "Compte conducteur introuvable."},
        {"", link, admin, Json{{"identifiant", "sans_email"}}, 409, "Aucune adresse email enregistrée pour ce compte."},
        {"", state, admin, Json{{"identifiant", "attente"}, {"actif", false}}, 409,
         "Ce compte doit d’abord activer son invitation."},
        {"", state, admin, Json{{"identifiant", "sans_email"}, {"actif", "false"}}, 400,
         "Champ « actif » : booléen attendu."},
        {"", state, admin, Json{{"identifiant", "sans_email"}, {"actif", 0}}, 400,
         "Champ « actif » : booléen attendu."},
    });
}

// Suspension ends open sessions and blocks recovery links; reactivation gives back sign-in with
// the same password but does not revive the earlier sessions.
TEST_P(Accounts, SuspensionClosesSessionsAndReactivationRestoresSignIn) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    const auto driver = SignIn(AccountKind::Conducteur, "conducteur1", "c1@exemple.fr");
    const auto suspended =
        client.Post("/api/admin/conducteurs/etat", Json{{"identifiant", "conducteur1"}, {"actif", false}}, admin);
    ASSERT_EQ(suspended.status, 200);
    EXPECT_EQ(suspended.json["message"], "Compte conducteur1 suspendu.");
    EXPECT_EQ(client.Get("/api/me", driver).status, 401);
    // While suspended, the account cannot be sent a link, although it has an email address and an
    // active account would receive one.
    EXPECT_EQ(client.Post("/api/admin/conducteurs/envoyer-lien", Json{{"identifiant", "conducteur1"}}, admin).status,
              409);
    const auto row = client.Get("/api/admin/conducteurs", admin).json["conducteurs"][0];
    EXPECT_EQ(row["actif"], 0);
    // A suspended account and an invited one both have actif at 0; this flag is what tells them
    // apart.
    EXPECT_EQ(row["invitation_en_attente"], 0);
    ASSERT_EQ(
        client.Post("/api/admin/conducteurs/etat", Json{{"identifiant", "conducteur1"}, {"actif", true}}, admin).status,
        200);
    EXPECT_NO_THROW(client.SignIn("conducteur1", "motdepasse-essai"));
    EXPECT_EQ(client.Get("/api/me", driver).status, 401) << "the suspension ended the old session for good";
}

// Three drivers cover the outcomes: "jamais" never signed in and can be deleted, "habitue" has
// signed in, and "suivi" has history solely because a hook says so.
TEST_P(Accounts, DeletionOnlyOfAccountsWithoutHistory) {
    const auto admin = SignIn(AccountKind::Administrateur, "admin");
    ASSERT_NO_FATAL_FAILURE(Invite(admin, "jamais", "Jamais", "j@exemple.fr"));
    SignIn(AccountKind::Conducteur, "habitue");  // has signed in: history
    server.AddAccount(AccountKind::Conducteur, "suivi");
    // Read once, before the refusals. Deletion requests must repeat the id, identifier and
    // creation date seen here, which lets the service detect a list that is out of date.
    Json rows = client.Get("/api/admin/conducteurs", admin).json["conducteurs"];
    // Builds a complete, confirmed request from the listed row. An unknown identifier gives an
    // empty object, so the names passed must be in rows.
    auto body = [&](const std::string& id) {
        for (const auto& r : rows) {
            if (r["identifiant"] == id) {
                return Json{
                    {"id", r["id"]}, {"identifiant", id}, {"date_creation", r["date_creation"]}, {"confirmer", true}};
            }
        }
        return Json::object();
    };
    // Lets another domain declare that an account has history. It answers true for "suivi" alone,
    // which leaves "jamais" deletable at the end.
    server.Server().Ctx().accountHooks.historyChecks.push_back([](store::Connection& c, std::int64_t id) {
        return c.QueryText("SELECT identifiant FROM comptes WHERE id = ?", {id}) == std::optional<std::string>("suivi");
    });

    auto unconfirmed = body("jamais");
    unconfirmed["confirmer"] = false;
    auto stale = body("jamais");
    stale["date_creation"] = "01/01/2000 00:00";
    auto nullDate = body("jamais");
    nullDate["date_creation"] = nullptr;
    // The id of one driver with the name of another: both must designate the same account,
    // otherwise it is reported as not found.
    auto otherName = body("jamais");
    otherName["identifiant"] = "habitue";
    auto administrator = Json{{"id", 1}, {"identifiant", "admin"}, {"date_creation", nullptr}, {"confirmer", true}};
    ExpectRefused(
        "/api/admin/conducteurs/supprimer",
        {
            {unconfirmed, 400, "Suppression non confirmée."},
            {stale, 409, "Le compte a changé depuis la lecture de la liste. Actualisez avant de réessayer."},
            {nullDate, 409, "Le compte a changé depuis la lecture de la liste. Actualisez avant de réessayer."},
            {otherName, 404, "Compte conducteur introuvable."},
            {administrator, 404, "Compte conducteur introuvable."},
            {body("habitue"), 409,
             "Ce compte a un historique ou un appareil connecté : suspendez-le au lieu de le supprimer."},
            {body("suivi"), 409,
             "Ce compte a un historique ou un appareil connecté : suspendez-le au lieu de le supprimer."},
        },
        admin);

    // The same body was refused above in its altered forms and passes unaltered, so those refusals
    // came from the altered field and left the account in place.
    const auto deleted = client.Post("/api/admin/conducteurs/supprimer", body("jamais"), admin);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json["message"], "Compte jamais supprimé.");
    // Of the three drivers, "habitue" and "suivi" remain.
    EXPECT_EQ(client.Get("/api/admin/conducteurs", admin).json["conducteurs"].size(), 2u);
}

// A delegate is an administrator without Direction rights. It may read the administrators route
// but gets an empty list, and its attempts to change something get 403.
TEST_P(Accounts, OnlyDirectionManagesAdministrators) {
    const auto direction = SignIn(AccountKind::Direction, "direction");
    const auto delegate = SignIn(AccountKind::Administrateur, "delegue", "d@exemple.fr");

    const auto seenByDelegate = client.Get("/api/admin/administrateurs", delegate);
    // Reading is not refused: the answer is 200 with direction set to false, from which a client
    // can tell that management is unavailable.
    ASSERT_EQ(seenByDelegate.status, 200);
    EXPECT_EQ(seenByDelegate.json["direction"], false);
    EXPECT_TRUE(seenByDelegate.json["administrateurs"].empty());
    const auto seenByDirection = client.Get("/api/admin/administrateurs", direction);
    EXPECT_EQ(seenByDirection.json["direction"], true);
    // Direction sees itself first, then the delegate.
    ASSERT_EQ(seenByDirection.json["administrateurs"].size(), 2u);
    EXPECT_EQ(seenByDirection.json["administrateurs"][0]["niveau"], "Direction");
    EXPECT_EQ(seenByDirection.json["administrateurs"][1]["niveau"], "Administrateur");

    const Json invite{{"identifiant", "nouvel_admin"}, {"nom_affiche", "Nouvel admin"}, {"email", "n@exemple.fr"}};
    // The same invitation is sent by both accounts. If the delegate's attempt had created the
    // account, Direction's would fail on a duplicate identifier.
    EXPECT_EQ(client.Post("/api/admin/administrateurs", invite, delegate).status, 403);
    ASSERT_EQ(client.Post("/api/admin/administrateurs", invite, direction).status, 200);
    EXPECT_EQ(server.Mails().back().mail.subject, "Norvale — activez votre compte administrateur");
    // An invitation that has not been used yet can be sent again.
    EXPECT_EQ(
        client.Post("/api/admin/administrateurs/envoyer-lien", Json{{"identifiant", "nouvel_admin"}}, direction).status,
        200);

    const std::string link = "/api/admin/administrateurs/envoyer-lien";
    const std::string state = "/api/admin/administrateurs/etat";
    // Unlike the driver route, this one refuses a link to an active account. "nouvel_admin" is
    // still pending here, so its state cannot be changed yet, and the Direction account can never
    // be suspended this way.
    ExpectRefused({
        {"", link, direction, Json{{"identifiant", "delegue"}}, 409, "Ce compte est déjà activé."},
        {"", state, direction, Json{{"identifiant", "direction"}, {"actif", false}}, 409,
         "Le compte Direction ne peut pas être suspendu."},
        {"", state, direction, Json{{"identifiant", "nouvel_admin"}, {"actif", false}}, 409,
         "Le compte doit être activé d’abord."},
        {"", state, direction, Json{{"identifiant", "inconnu"}, {"actif", false}}, 404,
         "Compte administrateur introuvable."},
    });
    // This must come before the suspension below: the delegate's session has to be open for the
    // 403 to concern its rights and not a closed session.
    EXPECT_EQ(
        client.Post("/api/admin/administrateurs/etat", Json{{"identifiant", "delegue"}, {"actif", false}}, delegate)
            .status,
        403);
    ASSERT_EQ(
        client.Post("/api/admin/administrateurs/etat", Json{{"identifiant", "delegue"}, {"actif", false}}, direction)
            .status,
        200);
    // As with drivers, suspending an administrator ends its open session at once.
    EXPECT_EQ(client.Get("/api/admin/verifier", delegate).status, 401);
}

}  // namespace
// Runs each test of the suite once per store in BothStores, so the expected statuses and messages
// must hold for both.
INSTANTIATE_TEST_SUITE_P(Stores, Accounts, BothStores, StoreName);

}  // namespace norvale::server
