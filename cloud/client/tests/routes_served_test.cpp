// The client's allow-lists against the Cloud Worker's own route index: every
// call the client may make names a route the Worker serves with that method.
#include <gtest/gtest.h>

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
    server::testing::InProcessServer worker;
    const auto index = worker.Server().Routes().Index();
    const std::set<std::string> served(index.begin(), index.end());
    ASSERT_TRUE(served.contains("GET /api/parc")) << "an index of \"METHOD path\" lines";

    for (const auto& call : ClientCalls()) {
        EXPECT_TRUE(served.contains(call)) << call << " is allowed by the client, unknown to the Cloud Worker";
    }
}

}  // namespace
}  // namespace norvale::cloud
