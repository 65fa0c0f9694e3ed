// The client's allow-lists against the Cloud Worker's own route index: every
// call the client may make names a route the Worker serves with that method.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cloud/client/routes.h"
#include "cloud/server/testing/in_process_server.h"

namespace norvale::cloud {
namespace {

// "METHOD path" of every call the allow-lists let through, as the Worker's
// index writes its routes (the query is not part of a route).
std::vector<std::string> ClientCalls() {
    std::vector<std::string> calls;
    auto add = [&](std::string_view route, bool hasBody, CallClass expected, const char* method) {
        EXPECT_EQ(ClassifyCall(route, hasBody), expected) << route;
        calls.push_back(method + std::string(" ") + std::string(route.substr(0, route.find('?'))));
    };
    add("/api/login", true, CallClass::SignIn, "POST");
    add("/api/logout", false, CallClass::SignOut, "POST");
    for (const auto route : ReadRoutes()) add(route, false, CallClass::Read, "GET");
    for (const auto route : WriteRoutes()) add(route, true, CallClass::Write, "POST");
    add("/api/admin/carnet?numero=1234", false, CallClass::Read, "GET");  // the logbook pattern
    return calls;
}

TEST(RoutesOnTheCloud, EveryCallTheClientMayMakeIsServed) {
    // Routes of the domains the Worker does not serve yet (reports, workshop,
    // logbook): each must still be missing, so that its line goes the day the
    // Worker serves it, and each must be a client call.
    const std::set<std::string> notServedYet = {
        "GET /api/signalements",           "POST /api/signalements",
        "GET /api/admin/signalements",     "POST /api/admin/signalements/traiter",
        "GET /api/admin/atelier",          "POST /api/admin/atelier/entree",
        "POST /api/admin/atelier/sortie",  "GET /api/admin/interventions/historique",
        "GET /api/admin/carnet",           "POST /api/admin/carnet/operation",
        "POST /api/admin/carnet/echeance", "POST /api/admin/carnet/alertes-discord",
    };

    server::testing::InProcessServer server;
    const auto index = server.Server().Routes().Index();
    const std::set<std::string> served(index.begin(), index.end());
    ASSERT_TRUE(served.contains("GET /api/parc")) << "an index of \"METHOD path\" lines";

    const auto calls = ClientCalls();
    for (const auto& call : calls) {
        if (notServedYet.contains(call)) {
            EXPECT_FALSE(served.contains(call))
                << call << " is served now: take it off the list of routes not served yet";
        } else {
            EXPECT_TRUE(served.contains(call)) << call << " is allowed by the client, unknown to the Cloud Worker";
        }
    }
    for (const auto& call : notServedYet) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call << " is no client call";
    }
}

}  // namespace
}  // namespace norvale::cloud
