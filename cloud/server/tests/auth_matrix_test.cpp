// Every route of the router's index, walked with every kind of bad session:
// a route added without its session check, or with the wrong role, fails here.
#include <algorithm>
#include <array>

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/tests/cloud_fixture.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Who may call a route: nobody needs a session (public), any live session,
// drivers only, administrators (Direction included), Direction only.
enum class Gate { Public, Any, Driver, Admin, Direction };

// The route index with each route's gate. A route missing here fails the
// walk: whoever adds one decides its gate in this table.
const std::map<std::string, Gate>& RouteGates() {
    static const std::map<std::string, Gate> gates = {
        {"GET /activation", Gate::Public},
        {"POST /activation", Gate::Public},
        {"POST /api/login", Gate::Public},
        {"GET /api/application/version", Gate::Public},
        {"GET /healthz", Gate::Public},
        {"GET /readyz", Gate::Public},

        {"POST /api/logout", Gate::Any},
        {"GET /api/me", Gate::Any},
        {"GET /api/me/profil", Gate::Any},
        {"POST /api/me/profil", Gate::Any},
        {"POST /api/me/mot-de-passe", Gate::Any},
        {"GET /api/parc", Gate::Any},

        {"GET /api/conducteur/synchronisation", Gate::Driver},
        {"GET /api/conducteur/associations-personnelles", Gate::Driver},
        {"POST /api/conducteur/associations-personnelles", Gate::Driver},
        {"POST /api/conducteur/service", Gate::Driver},
        {"POST /api/conducteur/telemetrie", Gate::Driver},
        {"GET /api/conducteur/recuperation", Gate::Driver},
        {"POST /api/conducteur/recuperation", Gate::Driver},
        {"GET /api/conducteur/statistiques", Gate::Driver},
        {"GET /api/signalements", Gate::Driver},
        {"POST /api/signalements", Gate::Driver},

        {"GET /api/admin/verifier", Gate::Admin},
        {"POST /api/admin/parc/ajouter", Gate::Admin},
        {"POST /api/admin/parc/modifier", Gate::Admin},
        {"GET /api/admin/interventions/historique", Gate::Admin},
        {"GET /api/admin/conducteurs", Gate::Admin},
        {"POST /api/admin/conducteurs", Gate::Admin},
        {"POST /api/admin/conducteurs/envoyer-lien", Gate::Admin},
        {"POST /api/admin/conducteurs/etat", Gate::Admin},
        {"POST /api/admin/conducteurs/supprimer", Gate::Admin},
        {"GET /api/admin/administrateurs", Gate::Admin},
        {"GET /api/admin/associations", Gate::Admin},
        {"POST /api/admin/associations", Gate::Admin},
        {"POST /api/admin/associations/modifier", Gate::Admin},
        {"GET /api/admin/signalements", Gate::Admin},
        {"POST /api/admin/signalements/traiter", Gate::Admin},
        {"GET /api/admin/atelier", Gate::Admin},
        {"POST /api/admin/atelier/entree", Gate::Admin},
        {"POST /api/admin/atelier/sortie", Gate::Admin},
        {"GET /api/admin/carnet", Gate::Admin},
        {"POST /api/admin/carnet/operation", Gate::Admin},
        {"POST /api/admin/carnet/echeance", Gate::Admin},
        {"POST /api/admin/carnet/alertes-discord", Gate::Admin},

        {"POST /api/admin/administrateurs", Gate::Direction},
        {"POST /api/admin/administrateurs/envoyer-lien", Gate::Direction},
        {"POST /api/admin/administrateurs/etat", Gate::Direction},
    };
    return gates;
}

bool Admits(Gate gate, AccountKind kind) {
    switch (gate) {
        case Gate::Public:
        case Gate::Any:
            return true;
        case Gate::Driver:
            return kind == AccountKind::Conducteur;
        case Gate::Admin:
            return kind != AccountKind::Conducteur;
        case Gate::Direction:
            return kind == AccountKind::Direction;
    }
    return false;
}

class AuthMatrix : public CloudTest {
protected:
    AuthMatrix() : CloudTest(Options()) {}
    static ct::InProcessOptions Options() {
        ct::InProcessOptions o;
        o.sessionIdle = std::chrono::minutes(30);
        return o;
    }

    // The index split into "METHOD" and "path".
    static std::pair<std::string, std::string> Split(const std::string& route) {
        const auto space = route.find(' ');
        return {route.substr(0, space), route.substr(space + 1)};
    }

    // The route called with `token`: an empty object for a POST, which no
    // route accepts before it has checked the session.
    ct::HttpsClient::Answer Call(const std::string& route, const std::string& token) {
        const auto [method, path] = Split(route);
        return method == "GET" ? client.Get(path, token) : client.Post(path, Json::object(), token);
    }
};

TEST_P(AuthMatrix, EveryRouteOfTheIndexHasAKnownGate) {
    const auto index = server.Server().Routes().Index();
    for (const auto& route : index) EXPECT_TRUE(RouteGates().contains(route)) << route << " has no gate in this table";
    for (const auto& [route, gate] : RouteGates()) {
        EXPECT_NE(std::find(index.begin(), index.end(), route), index.end()) << route << " is no longer served";
    }
}

TEST_P(AuthMatrix, EveryGatedRouteRefusesEveryBadSession) {
    // Expired: signed in, then left unused past the idle limit (the sessions
    // the walk uses are opened afterwards).
    const std::string expired = SignIn(AccountKind::Conducteur, "expire");
    clock.Advance(std::chrono::minutes(31));
    const std::string signedOut = SignIn(AccountKind::Administrateur, "parti");
    ASSERT_EQ(client.Send("POST", "/api/logout", "", "", signedOut).status, 200);

    const std::vector<std::pair<std::string, std::string>> badTokens = {
        {"missing", ""},
        {"malformed", "pas-un-jeton"},
        {"upper case", std::string(64, 'A')},
        {"one digit short", std::string(63, 'a')},
        {"unknown", auth::NewToken()},
        {"expired", expired},
        {"signed out", signedOut},
    };
    for (const auto& route : server.Server().Routes().Index()) {
        const auto gate = RouteGates().find(route);
        if (gate == RouteGates().end() || gate->second == Gate::Public) continue;
        for (const auto& [name, token] : badTokens) {
            const auto a = Call(route, token);
            EXPECT_EQ(a.status, 401) << route << " with a " << name << " token: " << a.body;
            EXPECT_EQ(a.Erreur(), "Session expirée ou invalide. Reconnectez-vous.") << route << " / " << name;
        }
    }
}

TEST_P(AuthMatrix, EveryGatedRouteAdmitsExactlyItsRoles) {
    const std::array<std::pair<AccountKind, const char*>, 3> kinds = {{
        {AccountKind::Conducteur, "conducteur"},
        {AccountKind::Administrateur, "delegue"},
        {AccountKind::Direction, "direction"},
    }};
    std::map<AccountKind, std::string> tokens;
    for (const auto& [kind, id] : kinds) tokens[kind] = SignIn(kind, id);

    // Refusals first: they change nothing, so the live sessions stay live.
    for (const auto& route : server.Server().Routes().Index()) {
        const auto gate = RouteGates().find(route);
        if (gate == RouteGates().end() || gate->second == Gate::Public) continue;
        for (const auto& [kind, id] : kinds) {
            if (Admits(gate->second, kind)) continue;
            const auto a = Call(route, tokens[kind]);
            EXPECT_EQ(a.status, 403) << route << " as " << id << ": " << a.body;
            EXPECT_FALSE(a.Erreur().empty()) << route << " as " << id;
        }
    }
    // Then each admitted role passes the gate (the empty body may still be
    // refused for what it lacks), each with a session of its own since a
    // route such as the sign-out ends the one it is given.
    int n = 0;
    for (const auto& route : server.Server().Routes().Index()) {
        const auto gate = RouteGates().find(route);
        if (gate == RouteGates().end() || gate->second == Gate::Public) continue;
        for (const auto& [kind, id] : kinds) {
            if (!Admits(gate->second, kind)) continue;
            const auto account = server.AddAccount(kind, std::string(id) + "-" + std::to_string(++n));
            const auto a = Call(route, client.SignIn(account.identifiant, account.password));
            EXPECT_NE(a.status, 401) << route << " as " << id << ": " << a.body;
            EXPECT_NE(a.status, 403) << route << " as " << id << ": " << a.body;
            EXPECT_LT(a.status, 500) << route << " as " << id << ": " << a.body;
        }
    }
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, AuthMatrix, BothStores, StoreName);

}  // namespace norvale::server
