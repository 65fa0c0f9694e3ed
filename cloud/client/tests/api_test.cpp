/*
 * Drives Api end to end against a local HTTPS server that plays scripted answers. A test sets the
 * answer, makes the call and compares the result as one line of text, often along with what the
 * server saw. The certificate authority is shared by the whole suite, while each test gets its own
 * server, so request and connection counts start from zero.
 */
#include "cloud/client/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client/tests/test_https_server.h"
#include "common/record/record_json.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::cloud {
namespace {

using namespace std::chrono_literals;
using test_support::TestCertificateAuthority;
using testing::Script;
using testing::TestHttpsServer;

// Short enough to keep the stall tests quick, long enough for a loaded
// machine running the sanitizer build; the rules are the same as with 10 s.
constexpr auto kLimit = 3s;

// Has the accepted form, 64 characters from 0-9 and a-f. The refusal test cuts or extends it to
// make bad ones.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// What a call gave, as one comparable line.
std::string Outcome(const std::function<Record()>& call) {
    // Exceptions of other types are not caught here, so they leave the function and fail the test.
    try {
        return "record " + WriteJson(call());
    } catch (const ApiError& e) {
        return "ApiError " + std::to_string(e.Status()) + " " + e.what();
    } catch (const RouteRefusedError& e) {
        return std::string("refused ") + e.what();
    } catch (const JsonReadError&) {
        // The message is left out, so the expected lines do not depend on the parser's wording.
        return "JsonReadError";
    }
}

// n counts units, not bytes: 250 times "é" is 500 bytes in UTF-8.
std::string Repeat(const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The reason phrase is a meaningless "X", which shows that the expected messages are not built
// from it. The JSON content type is sent even when a case's body is not JSON.
Script Json(int status, std::string body) {
    Script s;
    s.status = status;
    s.reason = "X";
    s.headers = {{"Content-Type", "application/json"}};
    s.body = std::move(body);
    return s;
}

class ApiTest : public ::testing::Test {
protected:
    // Made once because all the tests can share it. It has to exist before the first fixture
    // object, whose server_ member is built from *pki_; the framework runs this function first.
    static void SetUpTestSuite() { pki_ = new TestCertificateAuthority(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    // The CA file is what makes the client accept the test server's certificate. kLimit fills both
    // durations.
    ApiSettings Settings() const { return ApiSettings{server_.Origin(), pki_->CaFile().string(), kLimit, kLimit}; }

    // A missing token and an empty one are different inputs, hence the optional.
    std::string Call(std::string_view route, std::optional<std::string_view> token, std::optional<Record> body) {
        return Outcome([&] { return Api(Settings(), route, token, body); });
    }

    static TestCertificateAuthority* pki_;
    TestHttpsServer server_{*pki_};
};

TestCertificateAuthority* ApiTest::pki_ = nullptr;

// One row per form a call can take, each compared with the method, headers and bytes that reached
// the server.
TEST_F(ApiTest, EachClassGoesOutWithItsMethodHeadersAndBody) {
    // The accent and the spaces around the password must arrive unchanged: nothing is trimmed, and
    // the content length counts UTF-8 bytes.
    const Record credentials = D("identifiant", "zoé", "mot_de_passe", " secret ");
    const Record report = D("numero", "1042", "km", 12.5, "urgent", true);
    struct Case {
        const char* name;
        std::string route;
        std::optional<std::string> token;
        std::optional<Record> body;
        const char* method;
        bool bearer;
        std::string sentBody;  // with its JSON content type; empty: none
    } cases[] = {
        {"sign-in", "/api/login", std::nullopt, credentials, "POST", false,
         R"({"identifiant":"zoé","mot_de_passe":" secret "})"},
        {"sign-in ignores a token", "/api/login", kToken, credentials, "POST", false,
         R"({"identifiant":"zoé","mot_de_passe":" secret "})"},
        {"sign-out", "/api/logout", kToken, std::nullopt, "POST", true, ""},
        {"write", "/api/signalements", kToken, report, "POST", true, R"({"numero":"1042","km":12.5,"urgent":true})"},
        {"read", "/api/signalements", kToken, std::nullopt, "GET", true, ""},
        {"logbook read", "/api/admin/carnet?numero=1234567", kToken, std::nullopt, "GET", true, ""},
    };
    // 1.50 has to come back as 1.50 and not 1.5, so the number's text must survive reading and
    // writing.
    server_.Answer(Json(200, R"({"ok":true,"n":1.50})"));
    for (const auto& c : cases) {
        // Requests add up over the rows, so each row is measured against the count just before it.
        const std::size_t before = server_.Requests().size();
        EXPECT_EQ(Call(c.route, c.token, c.body), R"(record {"ok":true,"n":1.50})") << c.name;
        const auto requests = server_.Requests();
        // Stops the test here, because back() on an empty list would be undefined.
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const auto& seen = requests.back();
        EXPECT_EQ(seen.method, c.method) << c.name;
        EXPECT_EQ(seen.target, c.route) << c.name;
        EXPECT_EQ(seen.tlsVersion, "TLSv1.2") << c.name;
        EXPECT_EQ(seen.Header("accept"), "application/json") << c.name;
        // Also checks the absence of the header: the sign-in row that is given a token must not
        // send it.
        EXPECT_EQ(seen.HasHeader("authorization"), c.bearer) << c.name;
        if (c.bearer) {
            EXPECT_EQ(seen.Header("authorization"), "Bearer " + kToken) << c.name;
        }
        EXPECT_EQ(seen.body, c.sentBody) << c.name;
        if (!c.sentBody.empty()) {
            EXPECT_EQ(seen.Header("content-type"), "application/json; charset=utf-8") << c.name;
            EXPECT_EQ(seen.Header("content-length"), std::to_string(c.sentBody.size())) << c.name;
        } else {
            EXPECT_FALSE(seen.HasHeader("content-type")) << c.name;
        }
        // A POST without a body still has to state its length, 0. The read rows are not held to
        // this.
        if (std::string(c.name) == "sign-out") {
            EXPECT_EQ(seen.Header("content-length"), "0");
        }
        // The transport suppresses the "Expect: 100-continue" that libcurl can add.
        EXPECT_FALSE(seen.HasHeader("expect")) << c.name;
    }
}

// Covers routes used with the wrong body choice, logbook numbers of 2 and 8 digits around the
// accepted 3 to 7, and tokens that are missing, empty, short, in capitals or followed by a line
// break.
TEST_F(ApiTest, RefusalsHappenBeforeAnyConnection) {
    struct Case {
        const char* route;
        std::optional<std::string> token;
        // When true, the record {"a":1} is sent along; its content does not matter to a refusal.
        bool body;
        std::string expected;
    } cases[] = {
        {"/api/login", kToken, false, "refused Route non autorisée."},
        {"/api/logout", kToken, true, "refused Route non autorisée."},
        {"/api/parc", kToken, true, "refused Route non autorisée."},
        {"/api/admin/parc/ajouter", kToken, false, "refused Route non autorisée."},
        {"/api/admin/carnet?numero=12", kToken, false, "refused Route non autorisée."},
        {"/api/admin/carnet?numero=12345678", kToken, false, "refused Route non autorisée."},
        {"/api/admin/carnet?numero=1234567", kToken, true, "refused Route non autorisée."},
        // A refused route is refused before its token is looked at.
        {"/api/inconnue", std::nullopt, false, "refused Route non autorisée."},
        {"/api/parc", kToken.substr(0, 63), false, "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/parc", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false,
         "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/parc", std::nullopt, false, "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/parc", kToken + "\r\nX-Injected: 1", false, "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/logout", std::nullopt, false, "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/logout", kToken.substr(0, 63), false, "ApiError 401 Réponse Cloud : HTTP 401."},
        {"/api/signalements", "", true, "ApiError 401 Réponse Cloud : HTTP 401."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.route, c.token, c.body ? std::optional<Record>(D("a", 1)) : std::nullopt), c.expected)
            << c.route;
    }
    // Counts connections rather than requests, so even one opened and closed without a request
    // would show.
    EXPECT_EQ(server_.Connections(), 0);
}

// Maps each kind of answer to a record or an error line. The server's reason appears only for
// writes: the same 409 body adds its text on "/api/signalements" but not on "/api/parc".
TEST_F(ApiTest, AnswersAndFailures) {
    // 250 characters but 500 bytes. This length is shown and one more character drops the reason,
    // so the limit counts characters.
    const std::string longError = Repeat("é", 250);
    // The fixed text takes 26 characters, 24 before the padding and 2 after it, so the totals are
    // exactly 8192 and 8191. The shorter body still yields its reason, the longer one does not.
    const std::string padding8192 = "{\"erreur\":\"Refus.\",\"p\":\"" + std::string(8192 - 26, 'x') + "\"}";
    const std::string padding8191 = "{\"erreur\":\"Refus.\",\"p\":\"" + std::string(8191 - 26, 'x') + "\"}";
    // Guards that arithmetic: if the fixed text changes, the test stops here instead of quietly
    // missing the boundary.
    ASSERT_EQ(padding8192.size(), 8192U);
    const Record body = D("numero", "1042");
    struct Case {
        const char* name;
        const char* route;  // with a body when it is a write route
        Script answer;
        std::string expected;
    } cases[] = {
        {"object", "/api/parc", Json(200, R"({"bus":[{"numero":"1042"}]})"), R"(record {"bus":[{"numero":"1042"}]})"},
        {"list gives an empty record", "/api/parc", Json(200, "[1,2]"), "record {}"},
        {"empty body", "/api/parc", Json(200, ""), "record {}"},
        {"text value", "/api/parc", Json(200, "\"ok\""), "record {}"},
        {"no content", "/api/parc", Json(204, ""), "record {}"},
        {"not JSON", "/api/parc", Json(200, "<html>Bienvenue</html>"), "JsonReadError"},
        {"write answer", "/api/signalements", Json(201, R"({"message":"Enregistré."})"),
         R"(record {"message":"Enregistré."})"},
        {"redirect", "/api/parc", Json(301, ""), "ApiError 301 Réponse Cloud : HTTP 301."},
        {"not modified", "/api/parc", Json(304, ""), "ApiError 304 Réponse Cloud : HTTP 304."},
        {"write refused with a reason", "/api/signalements", Json(409, R"({"erreur":"Bus déjà en service."})"),
         "ApiError 409 Réponse Cloud : HTTP 409. Bus déjà en service."},
        {"reason of 250 characters", "/api/signalements", Json(409, "{\"erreur\":\"" + longError + "\"}"),
         "ApiError 409 Réponse Cloud : HTTP 409. " + longError},
        {"reason of 251 characters", "/api/signalements", Json(409, "{\"erreur\":\"" + longError + "e\"}"),
         "ApiError 409 Réponse Cloud : HTTP 409."},
        {"error body of 8191 characters", "/api/signalements", Json(409, padding8191),
         "ApiError 409 Réponse Cloud : HTTP 409. Refus."},
        {"error body of 8192 characters", "/api/signalements", Json(409, padding8192),
         "ApiError 409 Réponse Cloud : HTTP 409."},
        {"error body far too long", "/api/signalements", Json(500, std::string(100000, ' ') + "{\"erreur\":\"x\"}"),
         "ApiError 500 Réponse Cloud : HTTP 500."},
        {"error body not JSON", "/api/signalements", Json(500, "Internal Server Error"),
         "ApiError 500 Réponse Cloud : HTTP 500."},
        {"error body a list", "/api/signalements", Json(400, R"([{"erreur":"x"}])"),
         "ApiError 400 Réponse Cloud : HTTP 400."},
        {"empty reason", "/api/signalements", Json(400, R"({"erreur":""})"), "ApiError 400 Réponse Cloud : HTTP 400."},
        {"no reason", "/api/signalements", Json(403, R"({"message":"x"})"), "ApiError 403 Réponse Cloud : HTTP 403."},
        {"read refused with a reason", "/api/parc", Json(409, R"({"erreur":"Bus déjà en service."})"),
         "ApiError 409 Réponse Cloud : HTTP 409."},
        {"sign-in refused with a reason", "/api/login", Json(401, R"({"erreur":"Identifiants invalides."})"),
         "ApiError 401 Réponse Cloud : HTTP 401."},
        {"sign-out refused with a reason", "/api/logout", Json(401, R"({"erreur":"Session expirée."})"),
         "ApiError 401 Réponse Cloud : HTTP 401."},
    };
    for (const auto& c : cases) {
        server_.Answer(c.answer);
        const std::string route = c.route;
        // These two routes need a body to be accepted as write and sign-in; the other rows are
        // reads or the sign-out and must go without.
        const bool withBody = route == "/api/signalements" || route == "/api/login";
        EXPECT_EQ(Call(route, kToken, withBody ? std::optional<Record>(body) : std::nullopt), c.expected) << c.name;
    }
    EXPECT_EQ(server_.Requests().size(), std::size(cases)) << "one request per call, never a retry";
}

TEST_F(ApiTest, RedirectIsNotFollowed) {
    Script redirect = Json(302, "");
    // The target is an allowed route on the same server, so a client that followed the redirect
    // would succeed and be noticed by the request count.
    redirect.headers.emplace_back("Location", server_.Origin() + "/api/me");
    server_.Answer(redirect);
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt), "ApiError 302 Réponse Cloud : HTTP 302.");
    // 307 asks for the same method and body again, here over plain HTTP, so following it would
    // repeat the write unencrypted.
    Script toHttp = Json(307, "");
    toHttp.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(server_.Port()) + "/api/me");
    server_.Answer(toHttp);
    EXPECT_EQ(Call("/api/signalements", kToken, D("a", 1)), "ApiError 307 Réponse Cloud : HTTP 307.");
    EXPECT_EQ(server_.Requests().size(), 2U);
    // Two calls and two connections: nothing was followed, and the second call did not reuse the
    // first one's connection.
    EXPECT_EQ(server_.Connections(), 2);
}

TEST_F(ApiTest, AnswerIsReadAsUtf8WhateverItsDeclaredCharset) {
    Script answer = Json(200, R"({"nom":"Hélène"})");
    // The body's bytes are UTF-8 whatever this says. Decoding by the declared charset would turn
    // each accented letter into two wrong ones.
    answer.headers = {{"Content-Type", "application/json; charset=iso-8859-1"}};
    server_.Answer(answer);
    EXPECT_EQ(Call("/api/me", kToken, std::nullopt), R"(record {"nom":"Hélène"})");
}

TEST_F(ApiTest, AnswerSizeLimit) {
    // The text around the padding takes 8 characters, 6 before and 2 after, so the whole is
    // exactly kMaxJsonLength.
    const std::string atLimit = "{\"a\":\"" + std::string(kMaxJsonLength - 8, 'x') + "\"}";
    server_.Answer(Json(200, atLimit));
    // The record is written back at the length it was read, so comparing sizes is enough and a
    // failure does not print the huge text.
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt).size(), std::string("record ").size() + kMaxJsonLength);
    // One trailing space puts the text a single character over the limit, which shows that white
    // space counts.
    server_.Answer(Json(200, atLimit + " "));
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt), "JsonReadError");
    // Without a stated length the client stops reading once the bytes alone
    // prove the text too long.
    Script endless = Json(200, std::string(kMaxAnswerBytes + 100000, ' '));
    // With no length to refuse in advance, the byte count during reading is what has to stop the
    // client.
    endless.sendContentLength = false;
    server_.Answer(endless);
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt), "JsonReadError");
}

// The transport's failures and their mapping are tested once, in
// transport_test.cpp; what remains here is a write's own error body.
TEST_F(ApiTest, AStalledWriteIsStatusZeroOrLosesOnlyItsDetail) {
    const std::string unavailable = "ApiError 0 Cloud indisponible ou délai dépassé.";
    Script beforeHeaders = Json(200, "{}");
    beforeHeaders.stallBeforeHeaders = true;
    Script midErrorBody = Json(409, R"({"erreur":"Bus déjà en service."})");
    // The headers and the first 5 bytes, {"err, arrive before the pause, so the status is known
    // but the reason cannot be parsed.
    midErrorBody.stallAfterBytes = 5;
    struct Case {
        const char* name;
        Script answer;
        std::string expected;
    } cases[] = {
        {"stall before headers", beforeHeaders, unavailable},
        // The status is known; only the detail is lost.
        {"stall in the error body", midErrorBody, "ApiError 409 Réponse Cloud : HTTP 409."},
    };
    for (const auto& c : cases) {
        server_.Answer(c.answer);
        EXPECT_EQ(Call("/api/signalements", kToken, D("a", 1)), c.expected) << c.name;
    }
}

TEST_F(ApiTest, SlowButSteadyAnswersAreNotTimeOuts) {
    // Each pause is well under the stream time-out while the whole answer
    // takes longer than it: the limit is per read, not per call.
    Script steady = Json(200, R"({"bus":["1042","1043","1044","1045","1046","1047"]})");
    // The text is 51 bytes, so it goes out in 13 pieces, and the 12 pauses between them take 3.6 s
    // against a limit of 3 s. A shorter text or larger pieces could bring the total under the
    // limit and leave the test proving nothing.
    steady.pieceSize = 4;
    steady.piecePause = 300ms;
    server_.Answer(steady);
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt), R"(record {"bus":["1042","1043","1044","1045","1046","1047"]})");
    Script late = Json(200, R"({"ok":true})");
    // This pause falls in the other stage, before the headers, and is also well inside its limit.
    late.delayBeforeHeaders = 300ms;
    server_.Answer(late);
    EXPECT_EQ(Call("/api/parc", kToken, std::nullopt), R"(record {"ok":true})");
}

TEST_F(ApiTest, ConcurrentCallsAreIndependent) {
    // The answer names the route that was asked for, so an answer delivered to the wrong thread is
    // detected.
    server_.Handle([](const testing::SeenRequest& r) { return Json(200, "{\"route\":\"" + r.target + "\"}"); });
    const char* routes[] = {"/api/parc", "/api/me", "/api/signalements", "/api/admin/atelier"};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (const char* route : routes) {
        // route is copied because the loop variable changes while the threads run. The rest is
        // captured by reference, which holds because all threads are joined before the test
        // returns.
        threads.emplace_back([&, route] {
            for (int i = 0; i < 5; ++i) {
                // An exception that left the thread's function would end the whole test program.
                try {
                    if (Val(Api(Settings(), route, kToken), "route") == route) ++right;
                } catch (const std::exception&) {
                    // counted as a wrong answer
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four routes with five calls each.
    EXPECT_EQ(right.load(), 20);
}

}  // namespace
}  // namespace norvale::cloud
