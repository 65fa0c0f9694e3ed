// Bad input and hostile transport: every refusal is a 4xx with a JSON object
// and changes nothing.
#include <curl/curl.h>

#include <future>

#include "cloud/server/http/https_server.h"
#include "cloud/server/testing/https_client.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Every write route with a valid body (valid for its shape; the answer may
// still be a business refusal).
struct WriteRoute {
    const char* path;
    Json body;
};

// Shared by the malformed-body, wrong-type and SQL tests, so a write route added to this list is
// covered by all three. Many bodies name things that do not exist, such as "personne" or id 999,
// and a null member marks an optional one that the wrong-type test skips.
std::vector<WriteRoute> WriteRoutes() {
    const Json vehicle{{"numero", "700"},        {"modele", "Citaro"},         {"categorie", "standards"},
                       {"statut", "Disponible"}, {"prochain_entretien", 1000}, {"kilometrage_total", 10}};
    // The change request takes the vehicle's fields without the total mileage, and repeats the
    // others under "avant". Being an object, "avant" also gives the wrong-type test a nested
    // member to replace.
    Json modification = vehicle;
    modification.erase("kilometrage_total");
    modification["avant"] =
        Json{{"modele", "Citaro"}, {"categorie", "standards"}, {"statut", "Disponible"}, {"prochain_entretien", 1000}};
    return {
        {"/api/me/profil",
         Json{{"identifiant", "admin"}, {"nom_affiche", "Admin"}, {"mot_de_passe", "motdepasse-essai"}}},
        {"/api/me/mot-de-passe",
         Json{{"ancien_mot_de_passe", "faux-mdp-0"}, {"nouveau_mot_de_passe", "nouveau-mdp-1"}}},
        {"/api/admin/parc/ajouter", vehicle},
        {"/api/admin/parc/modifier", modification},
        {"/api/admin/conducteurs",
         Json{{"identifiant", "nouveau"}, {"nom_affiche", "Nouveau"}, {"email", "n@exemple.fr"}}},
        {"/api/admin/conducteurs/envoyer-lien", Json{{"identifiant", "personne"}}},
        {"/api/admin/conducteurs/etat", Json{{"identifiant", "personne"}, {"actif", true}}},
        {"/api/admin/conducteurs/supprimer",
         Json{{"id", 999}, {"identifiant", "personne"}, {"date_creation", nullptr}, {"confirmer", true}}},
        {"/api/admin/administrateurs",
         Json{{"identifiant", "nouvel_admin"}, {"nom_affiche", "Nouvel"}, {"email", "a@exemple.fr"}}},
        {"/api/admin/administrateurs/envoyer-lien", Json{{"identifiant", "personne"}}},
        {"/api/admin/administrateurs/etat", Json{{"identifiant", "personne"}, {"actif", true}}},
        {"/api/admin/signalements/traiter", Json{{"ticket_id", "1"}, {"statut", "En cours"}, {"commentaire", "Vu"}}},
        {"/api/admin/atelier/entree", Json{{"numero", "700"}, {"motif", "Contrôle"}}},
        {"/api/admin/atelier/sortie", Json{{"passage_id", "1"}, {"commentaire", "Réparé"}}},
        {"/api/admin/carnet/operation", Json{{"numero", "700"}, {"type_operation", "Autre"}, {"description", "Essai"}}},
        {"/api/admin/carnet/echeance",
         Json{{"numero", "700"}, {"km_cible", 5000}, {"date_cible", nullptr}, {"commentaire", ""}}},
        {"/api/admin/carnet/alertes-discord", Json::object()},
    };
}

class Robustness : public CloudTest {
protected:
    // The base class is constructed before this member, so the server is already there to sign in
    // to. The account must be allowed on all the listed routes: with a lesser role, a 403 could
    // hide the 400 that the malformed-body test expects.
    Robustness() : direction(SignIn(AccountKind::Direction, "admin")) {}
    std::string direction;
};

TEST_F(Robustness, MalformedBodiesAreRefusedOnEveryWriteRoute) {
    // The cases fail at different depths: text that is not JSON, valid JSON that is not an object,
    // a broken character (\xc3 opens a two-byte sequence that \x28 cannot finish), and deep
    // nesting. The 60000 braces stay below the 65536-byte body limit, so they reach the parser and
    // get 400, not 413.
    const std::string bodies[] = {
        "",
        "{",
        "{\"numero\": 1,}",
        "[]",
        "null",
        "\"texte\"",
        "{\"identifiant\": \"\xc3\x28\"}",  // invalid UTF-8
        std::string(9, '[') + std::string(9, ']'),
        "{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}",
        std::string(60000, '{'),
    };
    // A single snapshot is enough for the whole loop because no request in it may succeed. A
    // failure tells that something was written, not by which request.
    const auto before = DatabaseSnapshot();
    for (const auto& route : WriteRoutes()) {
        for (const auto& body : bodies) {
            const auto a = client.Send("POST", route.path, body, "application/json", direction);
            // The message is cut at 30 characters to keep the 60000 braces out of the test output.
            EXPECT_EQ(a.status, 400) << route.path << " " << body.substr(0, 30);
            EXPECT_FALSE(a.Erreur().empty()) << route.path << " " << body.substr(0, 30);
        }
    }
    EXPECT_EQ(DatabaseSnapshot(), before);
}

TEST_F(Robustness, WrongTypesAreRefusedMemberByMember) {
    const auto before = DatabaseSnapshot();
    for (const auto& route : WriteRoutes()) {
        // A route whose body is an empty object has no member to replace and sends nothing in this
        // test.
        for (auto& [key, value] : route.body.items()) {
            // Each member in turn replaced by a value of every other JSON type.
            for (const Json& wrong :
                 {Json(12), Json(true), Json::array({"x"}), Json::object({{"x", 1}}), Json("texte")}) {
                // Same-type replacements are skipped because they could be acceptable values. The
                // library has separate types for signed, unsigned and floating numbers, so
                // comparing type() alone could let a number replace a number; is_number closes
                // that gap.
                if (wrong.type() == value.type() || (value.is_number() && wrong.is_number())) continue;
                if (value.is_null()) continue;  // an optional member
                Json body = route.body;
                body[key] = wrong;
                const auto a = client.Post(route.path, body, direction);
                // Just the 4xx range is required, since the exact code depends on the route and on
                // which check answers first.
                EXPECT_GE(a.status, 400) << route.path << " " << key << "=" << wrong.dump();
                EXPECT_LT(a.status, 500) << route.path << " " << key << "=" << wrong.dump();
                EXPECT_FALSE(a.Erreur().empty()) << route.path << " " << key;
            }
        }
    }
    EXPECT_EQ(DatabaseSnapshot(), before);
}

TEST_F(Robustness, SqlMetacharactersAreDataInEveryTextMember) {
    const std::string hostile[] = {"x'); DROP TABLE comptes; --", "\" OR 1=1 --", "'; DELETE FROM vehicules; --",
                                   "%_\\*[]", "Robert'); UPDATE comptes SET actif = 0; --"};
    std::int64_t tablesBefore = 0;
    server.Server().Store().Read([&](store::Connection& c) {
        tablesBefore = *c.QueryInt("SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
    });
    for (const auto& route : WriteRoutes()) {
        for (auto& [key, value] : route.body.items()) {
            // The texts are tried in string members alone; other types are covered by
            // WrongTypesAreRefusedMemberByMember.
            if (!value.is_string()) continue;
            for (const auto& text : hostile) {
                Json body = route.body;
                body[key] = text;
                // Unlike the two tests above, some of these requests succeed and write, so the
                // reference has to be taken again before each one.
                const auto before = DatabaseSnapshot();
                const auto a = client.Post(route.path, body, direction);
                // ASSERT ends the test at the first server error, before later requests blur which
                // text caused it.
                ASSERT_LT(a.status, 500) << route.path << " " << key << " " << text;
                if (a.status >= 400) {
                    EXPECT_FALSE(a.Erreur().empty());
                    EXPECT_EQ(DatabaseSnapshot(), before) << route.path << " " << key << " " << text;
                }
            }
        }
    }
    // Free text (names, models) is accepted and kept as typed; formatted
    // members (identifiers, numbers, addresses, states) are refused. Either
    // way the statements did not change.
    server.Server().Store().Read([&](store::Connection& c) {
        // A DROP TABLE that ran would lower this count.
        EXPECT_EQ(*c.QueryInt("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), tablesBefore);
        // The active account is the one signed in by the fixture. Had the "UPDATE comptes SET
        // actif = 0" text been executed, this would be 0. The comparison is made on the optional
        // itself, so a missing result fails too.
        EXPECT_EQ(c.QueryInt("SELECT count(*) FROM comptes WHERE actif = 1"), 1);
        // The first hostile model created vehicle 700; the others met its number.
        EXPECT_EQ(c.QueryText("SELECT modele FROM vehicules WHERE numero = '700'"),
                  std::optional<std::string>(hostile[0]));
    });
    EXPECT_EQ(client.Get("/api/me", direction).status, 200);
}

TEST_F(Robustness, BodiesOverTheLimitAreRefusedBeforeTheRoute) {
    // Exactly 65536 bytes, the largest body accepted. Spaces alone hold no JSON value, so the 400
    // shows that the body got as far as the parser.
    const std::string justUnder(64 * 1024, ' ');
    const auto under = client.Send("POST", "/api/login", justUnder, "application/json", "");
    EXPECT_EQ(under.status, 400) << "read whole, then refused as JSON";
    // One byte more, 65537, moves the refusal from the parser to the size check.
    const auto over = client.Send("POST", "/api/login", justUnder + " ", "application/json", "");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.Erreur(), "Requête trop volumineuse.");
    // Announced far over the limit: refused on its head, the rest read and dropped.
    const auto huge =
        client.Send("POST", "/api/admin/parc/ajouter", std::string(1 << 20, 'x'), "application/json", direction);
    // 1 << 20 is 1048576 bytes, sixteen times the limit. The client must still receive the 413
    // rather than a broken connection, and the request that follows must work as usual.
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(client.Get("/api/me", direction).status, 200);
}

TEST_F(Robustness, UnknownRoutesAndMethodsAnswerJson) {
    // An unknown path gives 404, and paths are matched exactly: a trailing slash or capitals make
    // them unknown. A known path with the wrong method gives 405.
    struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/api/inconnue", 404}, {"GET", "/", 404},
        {"GET", "/api/parc/", 404},    {"GET", "/API/PARC", 404},
        {"DELETE", "/api/parc", 405},  {"POST", "/api/parc", 405},
        {"GET", "/api/login", 405},    {"PUT", "/api/logout", 405},
    };
    for (const auto& c : cases) {
        const auto a = client.Send(c.method, c.path, "", "", direction);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(a.json.is_object());
        EXPECT_FALSE(a.Erreur().empty());
    }
    // HTTP requires a 405 to list the permitted methods in Allow. The at() call throws when the
    // header is absent, which fails the test as well.
    EXPECT_EQ(client.Send("POST", "/api/parc", "", "", direction).headers.at("allow"), "GET");
}

TEST_F(Robustness, SpeaksTls12AndTls13Only) {
    // In libcurl the plain constant sets the lowest version and the MAX one the highest, so both
    // are needed to pin a version. With no maximum, the first case could settle on TLS 1.3 and
    // prove nothing about 1.2.
    struct Case {
        long min;
        long max;
        bool answers;
    } cases[] = {
        {CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2, true},
        {CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3, true},
        {CURL_SSLVERSION_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_1, false},
    };
    for (const auto& c : cases) {
        // A new client for each case, so that one case's restriction or open connection does not
        // carry over to the next.
        auto tls = server.Client();
        tls.RestrictTls(c.min, c.max);
        const auto a = tls.Get("/api/application/version");
        // Status 0 means that no HTTP answer came back. Any other status will do, since the
        // subject is the handshake and not the route.
        EXPECT_EQ(a.status != 0, c.answers) << c.min << " " << a.error;
    }
    // A client that does not trust the development CA gets no answer at all.
    ct::HttpsClient stranger(server.Origin(), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(stranger.Get("/api/application/version").status, 0);
}

TEST_F(Robustness, MalformedHttpGetsA400AndTheConnectionCloses) {
    // Written by hand on a raw connection, as an HTTP client library would not normally send such
    // requests. With two different Content-Length values the end of the body is ambiguous, so what
    // follows on the connection cannot be trusted to start a new request; hence the close.
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /api/parc HTTP/9.9\r\n\r\n",
        "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
    };
    for (const char* request : requests) {
        // One connection per request, since the server closes each after its 400.
        ct::RawTlsConnection raw(server.Port(), server.CaFile());
        raw.Write(request);
        const auto got = raw.ReadUntilClosed(std::chrono::seconds(10));
        EXPECT_TRUE(got.closed) << request;
        // rfind with position 0 looks at the very start of the text, which makes it a "starts
        // with" test.
        EXPECT_EQ(got.bytes.rfind("HTTP/1.1 400", 0), 0u) << request << " -> " << got.bytes.substr(0, 40);
    }
    ct::RawTlsConnection big(server.Port(), server.CaFile());
    // The 20000-byte header exceeds what the server accepts for a request head, and 431 is the
    // HTTP status for header fields that are too large.
    big.Write("GET /api/parc HTTP/1.1\r\nHost: x\r\nX-Remplissage: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(big.ReadUntilClosed(std::chrono::seconds(10)).bytes.rfind("HTTP/1.1 431", 0), 0u);
}

class SlowClients : public CloudTest {
protected:
    SlowClients() : CloudTest(Options()) {}
    // Static because it is called to build the base class's argument, before this object exists.
    // The hook shortens both timeouts to 300 ms; the tests then wait up to 20 seconds, which
    // leaves a slow machine ample margin.
    static ct::InProcessOptions Options() {
        ct::InProcessOptions o;
        o.tuneHttp = [](http::ServerSettings& s) {
            s.idleTimeout = std::chrono::milliseconds(300);
            s.readTimeout = std::chrono::milliseconds(300);
        };
        return o;
    }
};

TEST_F(SlowClients, SilentAndStalledConnectionsAreClosed) {
    ct::RawTlsConnection silent(server.Port(), server.CaFile());
    const auto idle = silent.ReadUntilClosed(std::chrono::seconds(20));
    EXPECT_TRUE(idle.closed);
    // A connection that never sent a request is closed without any HTTP response, not even an
    // error.
    EXPECT_TRUE(idle.bytes.empty());

    ct::RawTlsConnection stalled(server.Port(), server.CaFile());
    // The head announces 100 bytes and 14 arrive, so the server is left waiting in the middle of a
    // body. That makes it a stalled read rather than an idle connection.
    stalled.Write("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"identifiant\"");
    const auto partial = stalled.ReadUntilClosed(std::chrono::seconds(20));
    EXPECT_TRUE(partial.closed);

    // A request on a kept-alive connection is answered, then the silence after it closes it.
    ct::RawTlsConnection kept(server.Port(), server.CaFile());
    // HTTP/1.1 keeps a connection open by default and no "Connection: close" is sent, so the close
    // seen below comes from the idle timeout. The route answers 404 here, which still proves that
    // the request was served.
    kept.Write("GET /api/application/version HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answered = kept.ReadUntilClosed(std::chrono::seconds(20));
    EXPECT_TRUE(answered.closed);
    EXPECT_EQ(answered.bytes.rfind("HTTP/1.1 404", 0), 0u);
}

// Drivers' reports must not queue behind slow reads: a route marked Inline
// runs on the network thread and is answered while every request thread is
// held, unless the server is told to keep every route on the request
// threads (a database across the network).
TEST(RouteThreads, InlineRoutesAreAnsweredWhileEveryRequestThreadIsHeld) {
    const auto& ca = test_support::TestCertificateAuthority::Shared();
    for (const bool inlineRoutes : {true, false}) {
        SCOPED_TRACE(inlineRoutes ? "inline" : "request threads only");
        std::promise<void> entered;
        std::promise<void> release;
        // The handler waits on this until the main thread sets the promise, which keeps its thread
        // occupied for as long as the test needs. Promises are single use, hence a new pair for
        // each pass of the loop.
        std::shared_future<void> released = release.get_future().share();
        http::Router router;
        router.Get("/lente", http::Sync([&](const http::Request&) {
                       // A second call would throw, as a promise can be set once; the test sends
                       // exactly one request to this route.
                       entered.set_value();
                       released.wait();
                       return Json{{"ok", true}};
                   }));
        router.Post("/releve", http::Sync([](const http::Request&) { return Json{{"ok", true}}; }), http::Runs::Inline);
        http::ServerSettings s;
        s.certFile = ca.CertFile();
        s.keyFile = ca.KeyFile();
        s.ioThreads = 1;
        // With one request thread, the single slow request is enough to hold them all.
        s.handlerThreads = 1;
        s.inlineRoutes = inlineRoutes;
        http::HttpsServer server(s, router);
        server.Start();
        const std::string origin = "https://127.0.0.1:" + std::to_string(server.Port());

        auto slow = std::async(std::launch::async, [&] { return ct::HttpsClient(origin, ca.CaFile()).Get("/lente"); });
        // Without this wait the quick request could arrive before the slow one holds the thread,
        // and be answered even when the route is not inline.
        entered.get_future().wait();
        auto quick = std::async(std::launch::async,
                                [&] { return ct::HttpsClient(origin, ca.CaFile()).Post("/releve", Json::object()); });
        // Held for good, the only request thread cannot answer the report:
        // half a second shows it when the route is not inline.
        const bool answeredMeanwhile =
            quick.wait_for(inlineRoutes ? std::chrono::seconds(20) : std::chrono::milliseconds(500)) ==
            std::future_status::ready;
        // Must come before the futures are read or destroyed: the slow request ends only after
        // this, and the destructor of a std::async future waits for its task. An early exit above
        // this line would hang the test.
        release.set_value();
        EXPECT_EQ(answeredMeanwhile, inlineRoutes);
        // Once released, both requests succeed in either mode: a report that had to queue is
        // delayed, not lost. Reading both results also ends the clients' work before the server
        // stops.
        EXPECT_EQ(quick.get().status, 200);
        EXPECT_EQ(slow.get().status, 200);
        server.Stop();
    }
}

}  // namespace
}  // namespace norvale::server
