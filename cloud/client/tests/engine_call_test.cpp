/*
 * Runs calls made by MakeEngineCall against a local TLS server and checks both ends: what the
 * server recorded and what the caller got back. A test first gives the server a scripted answer,
 * then makes its calls, and may then read the recorded requests or the connection count. Outcome
 * turns a result or an EngineCallError into one string, so success and failure are compared in the
 * same way. The certificate authority is shared by the whole suite, while each test has a server
 * of its own.
 */
#include "cloud/client/engine_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/client/api.h"
#include "cloud/client/tests/test_https_server.h"
#include "common/record/record_json.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::cloud {
namespace {

using namespace std::chrono_literals;
using engine::EngineCall;
using engine::EngineCallError;
using test_support::TestCertificateAuthority;
using testing::Script;
using testing::TestHttpsServer;

// Short enough to keep the stall tests quick, long enough for a loaded
// machine running the sanitizer build.
constexpr auto kLimit = 3s;

// 64 hex digits in both upper and lower case, so the accepted calls also show that either case
// will do. The refusal test builds two of its bad tokens from this one.
const std::string kToken = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

// The reason phrase is a fixed X that occurs in none of the expected texts, so an error message
// that quoted it would fail its comparison.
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
std::string Outcome(const std::function<Record()>& call) {
    try {
        return "ok " + WriteJson(call());
    } catch (const EngineCallError& e) {
        // Only EngineCallError becomes text. An exception of another type leaves this function and
        // fails the test.
        return "HttpCode " + std::to_string(e.HttpCode()) + ": " + e.what();
    }
}

class EngineCallTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before it builds the first fixture object. That order is required,
    // because server_ dereferences pki_ while the fixture is being constructed.
    static void SetUpTestSuite() { pki_ = new TestCertificateAuthority(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    // An empty token means UseToken is not called, which gives a call without a session. A
    // malformed token is still handed over, so its refusal must come from Request, where Outcome
    // can catch it, and not from here.
    std::unique_ptr<EngineCall> Make(const std::string& origin, std::string token = kToken) const {
        auto call = MakeEngineCall(EngineCallSettings{origin, pki_->CaFile().string(), kLimit});
        if (!token.empty()) call->UseToken(token);
        return call;
    }

    static TestCertificateAuthority* pki_;
    TestHttpsServer server_{*pki_};
};

TestCertificateAuthority* EngineCallTest::pki_ = nullptr;

TEST_F(EngineCallTest, GetAndPostWithBearer) {
    server_.Answer(Answer(200, R"({"version":1,"mode":"automatique","identifications":[]})"));
    auto call = Make(server_.Origin());
    EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/synchronisation", nullptr); }),
              R"(ok {"version":1,"mode":"automatique","identifications":[]})");
    // Mixes text, a boolean, a decimal, a non-ASCII apostrophe and nested records. The expected
    // body below therefore fixes the key order, the number format and the fact that UTF-8 text is
    // sent unescaped.
    const Record body = D("service_id", "6f1c0b6e-3f7a-4c39-9d38-2a4b5c6d7e8f", "confirmer", true, "km", 12.5, "arret",
                          "Gare de l’Est", "n", D("a", D("b", D("c", D("d", 1)))));
    // The body pointer selects the method: null gave a GET above, and a record gives a POST.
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
    // The same object sends the header before this line and omits it after, so the token is looked
    // up for each request and not fixed at the first one.
    call->ForgetToken();
    call->Request("/api/conducteur/synchronisation", nullptr);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_FALSE(requests[0].HasHeader("authorization"));
    EXPECT_TRUE(requests[1].HasHeader("authorization"));
    EXPECT_FALSE(requests[2].HasHeader("authorization"));
}

// Only a token of the session form goes into a header: nothing that could
// end the header line or smuggle another one.
TEST_F(EngineCallTest, ATokenOfAnotherFormIsNeverSent) {
    server_.Answer(Answer(200, "{}"));
    // Each token breaks the form in its own way: a valid one with more text after it, one of 63
    // characters instead of 64, and one of the right length made of a letter that is no hex digit.
    for (const std::string& token : {kToken + "\r\nX-Injected: 1", kToken.substr(0, 63), std::string(64, 'g')}) {
        auto call = Make(server_.Origin(), token);
        EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/synchronisation", nullptr); }),
                  "HttpCode 0: Session invalide.")
            << token;
    }
    // Counting connections and not just requests shows that the refusal comes before the network
    // is touched.
    EXPECT_EQ(server_.Connections(), 0);
}

TEST_F(EngineCallTest, BodyNestedDeeperThanFiveLevelsIsNotSent) {
    // Levels are counted below the root record: the records under "1" to "4" are levels one to
    // four, and the list under "5" is level five, which is still sent. The next body puts a list
    // inside that list, level six, and is refused although the inner list is empty.
    const Record deepest = D("1", D("2", D("3", D("4", D("5", List{Value(1)})))));
    const Record tooDeep = D("1", D("2", D("3", D("4", D("5", List{Value(List{})})))));
    server_.Answer(Answer(200, "{}"));
    auto call = Make(server_.Origin());
    EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/service", &deepest); }), "ok {}");
    EXPECT_EQ(server_.Connections(), 1);
    const std::string refused = Outcome([&] { return call->Request("/api/conducteur/service", &tooDeep); });
    EXPECT_TRUE(refused.starts_with("HttpCode 0: ")) << refused;
    // The count stays at the one connection of the accepted body.
    EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(EngineCallTest, HttpCodeOfEachAnswer) {
    // The "too long" row is a single byte over kMaxAnswerBytes and must be refused for its size,
    // not for its content. Rows with a failing HTTP status keep that status as the code, while a
    // 200 answer that can't be used gets code 0.
    struct Case {
        const char* name;
        Script answer;
        std::string expected;
    } cases[] = {
        {"object", Answer(200, R"({"statut":"Disponible"})"), R"(ok {"statut":"Disponible"})"},
        {"empty body", Answer(200, ""), "ok {}"},
        // Read as the client reads every answer: no field of a list is there.
        {"list", Answer(200, "[1]"), "ok {}"},
        {"decimals as written", Answer(200, R"({"km_local":0.40})"), R"(ok {"km_local":0.40})"},
        {"not JSON", Answer(200, "<html>"),
         "HttpCode 0: Reponse Cloud illisible (GET /api/conducteur/recuperation) : JSON invalide."},
        {"too long", Answer(200, std::string(kMaxAnswerBytes + 1, ' ')),
         "HttpCode 0: Reponse Cloud trop volumineuse (GET /api/conducteur/recuperation)."},
        {"bad request", Answer(400, R"({"erreur":"x"})"),
         "HttpCode 400: Reponse Cloud HTTP 400 (GET /api/conducteur/recuperation)."},
        {"unauthorised", Answer(401, ""), "HttpCode 401: Reponse Cloud HTTP 401 (GET /api/conducteur/recuperation)."},
        {"forbidden", Answer(403, ""), "HttpCode 403: Reponse Cloud HTTP 403 (GET /api/conducteur/recuperation)."},
        {"not found", Answer(404, ""), "HttpCode 404: Reponse Cloud HTTP 404 (GET /api/conducteur/recuperation)."},
        {"conflict", Answer(409, ""), "HttpCode 409: Reponse Cloud HTTP 409 (GET /api/conducteur/recuperation)."},
        {"server error", Answer(503, ""), "HttpCode 503: Reponse Cloud HTTP 503 (GET /api/conducteur/recuperation)."},
        {"redirect", Answer(302, ""), "HttpCode 302: Reponse Cloud HTTP 302 (GET /api/conducteur/recuperation)."},
    };
    // Index 12 is the redirect row, the last of 13, so a row inserted before it shifts this index.
    // The target is the same server, so a followed redirect would be recorded there and make 14
    // requests instead of the 13 expected at the end.
    cases[12].answer.headers.emplace_back("Location", server_.Origin() + "/api/conducteur/synchronisation");
    auto call = Make(server_.Origin());
    for (const auto& c : cases) {
        server_.Answer(c.answer);
        EXPECT_EQ(Outcome([&] { return call->Request("/api/conducteur/recuperation", nullptr); }), c.expected)
            << c.name;
    }
    EXPECT_EQ(server_.Requests().size(), std::size(cases)) << "the redirect was not followed";
}

// Every piece comes quickly, but the whole answer takes longer than the call
// may: the engine's limit is on the whole call, not on each read.
TEST_F(EngineCallTest, TheWholeCallHasOneTimeLimit) {
    Script trickle = Answer(200, R"({"services":[{"service_id":"a","numero":"1042"}]})");
    // The 49-byte body leaves in 13 pieces of at most 4 bytes. The 12 pauses between them take 4.8
    // s, which is past the 3 s of kLimit, while a single pause of 0.4 s is far below it. A change
    // to the body, the piece size, the pause or the limit must keep both relations.
    trickle.pieceSize = 4;
    trickle.piecePause = 400ms;
    server_.Answer(trickle);
    auto call = Make(server_.Origin());
    const std::string outcome = Outcome([&] { return call->Request("/api/conducteur/recuperation", nullptr); });
    EXPECT_TRUE(outcome.starts_with("HttpCode 0: ")) << outcome;
    EXPECT_EQ(outcome.find(kToken), std::string::npos);
}

// The error a caller shows never carries the token it was sent with.
TEST(EngineCallError, MasksTheBearerInItsText) {
    // The error is built directly, with no call behind it, so the masking belongs to the error
    // type and not to the code that throws it. The words around the token are kept.
    EXPECT_STREQ(EngineCallError(0, "Echec : Authorization: Bearer " + kToken + " refuse").what(),
                 "Echec : Authorization: Bearer [MASQUE] refuse");
    EXPECT_EQ(EngineCallError(409, "x").HttpCode(), 409);
    EXPECT_EQ(EngineCallError(409, "x").Status(), 409);
}

}  // namespace
}  // namespace norvale::cloud
