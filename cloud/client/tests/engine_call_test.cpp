#include "cloud/client/engine_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/ssl.h>

#include "cloud/client/tests/test_https_server.h"
#include "cloud/client/tests/test_pki.h"

namespace norvale::cloud {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::Script;
using testing::TestHttpsServer;
using testing::TestPki;

// Short enough to keep the stall tests quick, long enough for a loaded
// machine running the sanitizer build.
constexpr auto kLimit = 3s;

const std::string kToken = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

Script Answer(int status, std::string body) {
    Script s;
    s.status = status;
    s.reason = "X";
    s.headers = {{"Content-Type", "application/json"}};
    s.body = std::move(body);
    return s;
}

// The result of a request as one comparable line: the compact answer, or the
// failure's code and text.
std::string Outcome(const std::function<json()>& call) {
    try {
        return "ok " + call().dump();
    } catch (const EngineCallError& e) {
        return "HttpCode " + std::to_string(e.HttpCode()) + ": " + e.what();
    }
}

class EngineCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    std::unique_ptr<EngineCall> Make(const std::string& origin, std::string token = kToken) const {
        return MakeEngineCall(EngineCallSettings{origin, std::move(token), pki_->CaFile(), kLimit});
    }

    static TestPki* pki_;
    TestHttpsServer server_{*pki_};
};

TestPki* EngineCallTest::pki_ = nullptr;

TEST_F(EngineCallTest, GetAndPostWithBearer) {
    server_.Answer(Answer(200, R"({"version":1,"mode":"automatique","identifications":[]})"));
    auto call = Make(server_.Origin());
    EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/synchronisation", nullptr); }),
              R"(ok {"version":1,"mode":"automatique","identifications":[]})");
    const json body = {{"service_id", "6f1c0b6e-3f7a-4c39-9d38-2a4b5c6d7e8f"},
                       {"confirmer", true},
                       {"km", 12.5},
                       {"arret", "Gare de l’Est"},
                       {"n", {{"a", {{"b", {{"c", {{"d", 1}}}}}}}}}};
    EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/recuperation", &body); }),
              R"(ok {"version":1,"mode":"automatique","identifications":[]})");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/conducteur/synchronisation");
    EXPECT_EQ(requests[0].Header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].HasHeader("content-type"));
    EXPECT_EQ(requests[0].tlsVersion, "TLSv1.2");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].Header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[1].Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[1].body, R"({"service_id":"6f1c0b6e-3f7a-4c39-9d38-2a4b5c6d7e8f","confirmer":true,"km":12.5,)"
                                R"("arret":"Gare de l’Est","n":{"a":{"b":{"c":{"d":1}}}}})");
}

TEST_F(EngineCallTest, BearerOnlyWhileATokenIsHeld) {
    server_.Answer(Answer(200, "{}"));
    auto anonymous = Make(server_.Origin(), "");
    anonymous->Request("/api/conducteur/synchronisation", nullptr);
    auto call = Make(server_.Origin());
    call->Request("/api/conducteur/synchronisation", nullptr);
    call->ForgetToken();
    call->Request("/api/conducteur/synchronisation", nullptr);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_FALSE(requests[0].HasHeader("authorization"));
    EXPECT_TRUE(requests[1].HasHeader("authorization"));
    EXPECT_FALSE(requests[2].HasHeader("authorization"));
}

TEST_F(EngineCallTest, BodyNestedDeeperThanFiveLevelsIsNotSent) {
    const json deepest = {{"1", {{"2", {{"3", {{"4", {{"5", json::array({1})}}}}}}}}}};
    const json tooDeep = {{"1", {{"2", {{"3", {{"4", {{"5", json::array({json::array()})}}}}}}}}}};
    server_.Answer(Answer(200, "{}"));
    auto call = Make(server_.Origin());
    EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/service", &deepest); }), "ok {}");
    EXPECT_EQ(server_.Connections(), 1);
    const std::string refused = Outcome([&] { return call->Request("/api/conducteur/service", &tooDeep); });
    EXPECT_TRUE(refused.starts_with("HttpCode 0: ")) << refused;
    EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(EngineCallTest, HttpCodeOfEachAnswer) {
    struct Case {
        const char* name;
        Script answer;
        std::string expected;
    } cases[] = {
        {"object", Answer(200, R"({"statut":"Disponible"})"), R"(ok {"statut":"Disponible"})"},
        {"empty body", Answer(200, ""), "ok {}"},
        {"list", Answer(200, "[1]"), "ok [1]"},
        {"not JSON", Answer(200, "<html>"),
         "HttpCode 0: Reponse Cloud illisible (GET /api/conducteur/recuperation) : JSON invalide."},
        {"bad request", Answer(400, R"({"erreur":"x"})"),
         "HttpCode 400: Reponse Cloud HTTP 400 (GET /api/conducteur/recuperation)."},
        {"unauthorised", Answer(401, ""), "HttpCode 401: Reponse Cloud HTTP 401 (GET /api/conducteur/recuperation)."},
        {"forbidden", Answer(403, ""), "HttpCode 403: Reponse Cloud HTTP 403 (GET /api/conducteur/recuperation)."},
        {"not found", Answer(404, ""), "HttpCode 404: Reponse Cloud HTTP 404 (GET /api/conducteur/recuperation)."},
        {"conflict", Answer(409, ""), "HttpCode 409: Reponse Cloud HTTP 409 (GET /api/conducteur/recuperation)."},
        {"server error", Answer(503, ""), "HttpCode 503: Reponse Cloud HTTP 503 (GET /api/conducteur/recuperation)."},
        {"redirect", Answer(302, ""), "HttpCode 302: Reponse Cloud HTTP 302 (GET /api/conducteur/recuperation)."},
    };
    cases[10].answer.headers.emplace_back("Location", server_.Origin() + "/api/conducteur/synchronisation");
    auto call = Make(server_.Origin());
    for (const auto& c : cases) {
        server_.Answer(c.answer);
        EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/recuperation", nullptr); }), c.expected)
            << c.name;
    }
    EXPECT_EQ(server_.Requests().size(), std::size(cases)) << "the redirect was not followed";
}

TEST_F(EngineCallTest, NoAnswerInTimeIsHttpCodeZero) {
    Script stalled = Answer(200, "{}");
    stalled.stallBeforeHeaders = true;
    // Every piece comes quickly, but the whole answer takes longer than the
    // call may: the limit is on the whole call.
    Script trickle = Answer(200, R"({"services":[{"service_id":"a","numero":"1042"}]})");
    trickle.pieceSize = 4;
    trickle.piecePause = 400ms;
    Script midBody = Answer(200, R"({"services":[]})");
    midBody.stallAfterBytes = 3;
    TestPki stranger;
    TestHttpsServer impostor(stranger);
    TestHttpsServer tls13Only(*pki_, {TLS1_3_VERSION, TLS1_3_VERSION});
    struct Case {
        const char* name;
        TestHttpsServer* server;
        Script answer;
    } cases[] = {
        {"stall before headers", &server_, stalled},     {"trickling body", &server_, trickle},
        {"stall in the body", &server_, midBody},        {"untrusted certificate", &impostor, Answer(200, "{}")},
        {"TLS 1.3 only", &tls13Only, Answer(200, "{}")},
    };
    for (const auto& c : cases) {
        c.server->Answer(c.answer);
        auto call = Make(c.server->Origin());
        const std::string outcome = Outcome([&] { return call->Request("/api/conducteur/recuperation", nullptr); });
        EXPECT_TRUE(outcome.starts_with("HttpCode 0: ")) << c.name << ": " << outcome;
        EXPECT_EQ(outcome.find(kToken), std::string::npos) << c.name;
    }
    const std::string origin = impostor.Origin();
    impostor.Stop();
    auto call = Make(origin);
    EXPECT_TRUE(
        Outcome([&] { return call->Request("/api/conducteur/recuperation", nullptr); }).starts_with("HttpCode 0: "));
}

// The error a caller shows never carries the token it was sent with.
TEST(EngineCallError, MasksTheBearerInItsText) {
    EXPECT_STREQ(EngineCallError(0, "Echec : Authorization: Bearer " + kToken + " refuse").what(),
                 "Echec : Authorization: Bearer [MASQUE] refuse");
}

}  // namespace
}  // namespace norvale::cloud
