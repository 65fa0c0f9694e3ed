// The transport's failures, tested once as a table against the transport
// itself, and in the same row as each entry point reports them: Api, the
// engine's call and the update transfer.
#include "cloud/client/https_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/ssl.h>

#include "cloud/client/api.h"
#include "cloud/client/engine_call.h"
#include "cloud/client/tests/test_https_server.h"
#include "cloud/client/update_transfer.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::cloud {
namespace {

using namespace std::chrono_literals;
using test_support::TestCertificateAuthority;
using testing::Script;
using testing::TestHttpsServer;

// Short enough to keep the stall cases quick, long enough for a loaded
// machine running the sanitizer build; the rules are the same as with the
// entry points' own limits.
constexpr auto kStallLimit = 3s;

// Sixty-four characters that an error text would not contain by accident, so EngineOutcome can
// search for them.
const std::string kSessionToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Script Json(std::string body) {
    Script s;
    s.headers = {{"Content-Type", "application/json"}};
    s.body = std::move(body);
    return s;
}

// What the transport left: the failure's kind and the status it saw.
std::string TransportOutcome(const std::string& origin, const std::string& caBundle) {
    HttpsRequest request;
    request.url = origin + "/api/parc";
    request.caBundle = caBundle;
    request.answerTimeout = kStallLimit;
    request.stallTimeout = kStallLimit;
    // The 1 MiB limit is granted whatever the status, so the callback turns no answer down because
    // of its status.
    const HttpsAnswer answer = HttpsReadAnswer(request, [](int) { return std::optional<std::size_t>(1 << 20); });
    // Indexed by the enumerator's value, so the names must follow the order of HttpsFailure; a
    // value of 2 prints "TimedOut".
    const char* kinds[] = {"None", "Stopped", "TimedOut", "Resolve", "Connect", "Tls", "Transfer"};
    std::string text =
        std::string(kinds[static_cast<int>(answer.outcome.failure)]) + " " + std::to_string(answer.outcome.status);
    // A failure without detail turns "Tls 0" into "Tls 0 (no detail)", which then fails the
    // table's comparison.
    if (answer.outcome.failure != HttpsFailure::None && answer.outcome.detail.empty()) text += " (no detail)";
    return text;
}

// A call that succeeds returns "answer", which matches no row, so an unexpected success fails the
// test. Only ApiError is caught; an exception of another type escapes and fails the test as well.
std::string ApiOutcome(const std::string& origin, const std::string& caBundle) {
    try {
        Api(ApiSettings{origin, caBundle, kStallLimit, kStallLimit}, "/api/parc", kSessionToken);
        return "answer";
    } catch (const ApiError& e) {
        return std::to_string(e.Status()) + " " + e.what();
    }
}

// The wording of the error is left open: only its presence and the absence of the token are
// checked. A good result is therefore the bare status, "0" in each row of the table.
std::string EngineOutcome(const std::string& origin, const std::string& caBundle) {
    try {
        auto call = MakeEngineCall(EngineCallSettings{origin, caBundle, kStallLimit});
        call->UseToken(kSessionToken);
        call->Request("/api/conducteur/recuperation", nullptr);
        return "answer";
    } catch (const engine::EngineCallError& e) {
        const std::string text = e.what();
        // Whatever the platform's text, the token never shows in it.
        if (text.find(kSessionToken) != std::string::npos) return "token shown: " + text;
        return std::to_string(e.HttpCode()) + (text.empty() ? " (no text)" : "");
    }
}

// Starts from UpdateRequest, so the update checker's own request is what gets tested; only the CA
// file and the time limits are replaced.
std::string UpdateOutcome(const std::string& origin, const std::string& caBundle) {
    HttpsRequest request = UpdateRequest(origin + "/api/application/version");
    request.caBundle = caBundle;
    request.answerTimeout = kStallLimit;
    request.stallTimeout = kStallLimit;
    try {
        ReadReleaseBytes(request, 16384);
        return "answer";
    } catch (const UpdateTransferError& e) {
        return std::to_string(e.Status()) + " " + e.what();
    }
}

TEST(TransportFailures, EachOnceAgainstTheTransportAndAsEveryEntryPointReportsIt) {
    const TestCertificateAuthority pki;
    const std::string ca = pki.CaFile().string();
    TestHttpsServer server(pki);
    server.Answer(Json(R"({"services":[]})"));
    const TestCertificateAuthority stranger;
    TestHttpsServer impostor(stranger);
    impostor.Answer(Json("{}"));
    // Minimum and maximum are both TLS 1.3, which leaves no version in common with a client that
    // speaks only 1.2.
    TestHttpsServer tls13Only(pki, {TLS1_3_VERSION, TLS1_3_VERSION});
    tls13Only.Answer(Json("{}"));
    TestHttpsServer stalled(pki);
    Script beforeHeaders = Json("{}");
    beforeHeaders.stallBeforeHeaders = true;
    stalled.Answer(beforeHeaders);
    TestHttpsServer cutShort(pki);
    Script midBody = Json(R"({"services":[1,2,3,4,5,6,7,8,9]})");
    // The body is 32 bytes long. The client gets a 200, a Content-Length of 32 and the first 5
    // bytes, then waits for 27 more that do not come.
    midBody.stallAfterBytes = 5;
    cutShort.Answer(midBody);
    std::string closedOrigin;
    {
        // This server takes a free port and gives it up at the end of the block. Its origin is
        // copied out first, which leaves an address where nothing listens.
        TestHttpsServer gone(pki);
        closedOrigin = gone.Origin();
    }

    // Api is expected to report this same line for each row, even the one where a 200 had arrived.
    const std::string unavailable = "0 Cloud indisponible ou délai dépassé.";
    const std::string untrusted = "0 Impossible d’établir une relation de confiance pour le canal sécurisé SSL/TLS.";
    struct Case {
        const char* name;
        std::string origin;
        std::string caBundle;
        std::string transport;
        std::string update;
    } cases[] = {
        {"untrusted certificate", impostor.Origin(), ca, "Tls 0", untrusted},
        {"no CA file: the system store does not know the test CA", server.Origin(), "", "Tls 0", untrusted},
        {"a CA file that cannot be read", server.Origin(), (pki.CaFile().parent_path() / "absent.pem").string(),
         "Tls 0", untrusted},
        {"TLS 1.3 only: 1.2 is the one version spoken", tls13Only.Origin(), ca, "Tls 0", untrusted},
        {"plain HTTP is never spoken", "http://127.0.0.1:" + std::to_string(server.Port()), ca, "Transfer 0",
         "0 La connexion sous-jacente a été fermée : une erreur inattendue s’est produite."},
        {"nobody listening", closedOrigin, ca, "Connect 0", "0 Impossible de se connecter au serveur distant."},
        {"unknown host", "https://nom-inexistant.invalid", ca, "Resolve 0", "0 Le nom distant n’a pas pu être résolu."},
        {"stall before the headers", stalled.Origin(), ca, "TimedOut 0", "0 L’opération a expiré."},
        // The status arrived, but a body cut short is no answer.
        {"stall in the body", cutShort.Origin(), ca, "TimedOut 200", "0 L’opération a expiré."},
    };
    // Each row runs the four paths with the same origin and CA file, so differences between the
    // results come from how each path reports the failure.
    for (const auto& c : cases) {
        EXPECT_EQ(TransportOutcome(c.origin, c.caBundle), c.transport) << c.name;
        EXPECT_EQ(ApiOutcome(c.origin, c.caBundle), unavailable) << c.name;
        EXPECT_EQ(EngineOutcome(c.origin, c.caBundle), "0") << c.name;
        EXPECT_EQ(UpdateOutcome(c.origin, c.caBundle), c.update) << c.name;
    }
    // A failed handshake or a refused scheme never reached a handler.
    EXPECT_TRUE(server.Requests().empty());
    // The server records a request only after the handshake and a complete read, so an empty list
    // means that no whole request, token included, got through.
    EXPECT_TRUE(impostor.Requests().empty());
    EXPECT_TRUE(tls13Only.Requests().empty());
}

}  // namespace
}  // namespace norvale::cloud
