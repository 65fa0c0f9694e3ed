// The engine through the real engine call: TLS 1.2 to a loopback HTTPS
// server whose handler is the in-memory model of the driving routes.
#include <gtest/gtest.h>

#include "cloud/client/engine_call.h"
#include "cloud/client/tests/test_https_server.h"
#include "engine/tests/engine_harness.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::engine {
namespace {

using cloud::testing::Script;
using cloud::testing::SeenRequest;
using cloud::testing::TestHttpsServer;
using test_support::TestCertificateAuthority;
using testing::FakeCloud;
using testing::Harness;
using json = nlohmann::ordered_json;

class EngineOverHttps : public ::testing::Test {
protected:
    // The engine borrows the call as a raw pointer, so the fixture keeps ownership in `call` for
    // as long as the harness may run. The handler is installed first, and the origin and CA file
    // come from a server and authority that already exist as members.
    void SetUp() override {
        server.Handle([this](const SeenRequest& request) { return Serve(request); });
        call = cloud::MakeEngineCall({server.Origin(), pki.CaFile().string()});
        h.call = call.get();
        h.AssociateDefault();
    }

    // The model answers; its refusals become HTTP statuses.
    Script Serve(const SeenRequest& request) {
        Script script;
        script.headers = {{"Content-Type", "application/json; charset=utf-8"}};
        try {
            json body;
            // Only a POST has a body to parse; for other methods the model receives a null pointer
            // instead of an empty JSON value.
            if (request.method == "POST") body = json::parse(request.body);
            script.body =
                h.cloud.Answer(request.method, request.target, request.method == "POST" ? &body : nullptr).dump();
        } catch (const EngineCallError& e) {
            // A code of 0 stands for a failure without an HTTP status, which cannot be sent over
            // HTTP, so it leaves as 503. Other codes pass unchanged: a scripted 409 reaches the
            // engine as 409.
            script.status = e.HttpCode() == 0 ? 503 : e.HttpCode();
            script.reason = "Refus";
            script.body = R"({"erreur":"refus"})";
        }
        return script;
    }

    // The authority must be declared before the server, whose initializer takes it.
    TestCertificateAuthority pki;
    TestHttpsServer server{pki};
    Harness h;
    std::unique_ptr<EngineCall> call;
};

TEST_F(EngineOverHttps, AServiceIsOpenedReportedAndEnded) {
    h.sim.speed = 25;
    h.FinishAt(40);
    h.Run();
    EXPECT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(h.cloud.finalStatus, "Disponible");
    EXPECT_GT(h.cloud.confirmedKm, 0.5);
    EXPECT_EQ(h.state->Real("km"), h.cloud.confirmedKm);

    const auto requests = server.Requests();
    // An assertion rather than an expectation, because the first two entries are indexed below.
    ASSERT_GE(requests.size(), 6u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.tlsVersion, "TLSv1.2") << r.target;
        EXPECT_EQ(r.Header("authorization"), "Bearer " + testing::kToken) << r.target;
        if (r.method == "POST") {
            EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8") << r.target;
            EXPECT_EQ(r.body.find('\n'), std::string::npos) << "compact JSON";
        }
    }
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/conducteur/synchronisation");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /api/conducteur/recuperation");
}

// Two failures are queued for the same route. The first reaches the engine as 503 and must lead to
// another attempt; that attempt meets the 409, which must end the run in error with the service
// still flagged uncertain.
TEST_F(EngineOverHttps, StatusCodesDecideBetweenRetryAndRefusal) {
    h.sim.speed = 10;
    h.cloud.Once("POST /api/conducteur/telemetrie", FakeCloud::Fail(0, "indisponible"));  // 503 on the wire
    h.cloud.Once("POST /api/conducteur/telemetrie", FakeCloud::Fail(409, "verrou"));
    h.Run();
    EXPECT_TRUE(h.Saw("info", "Cloud non confirme : nouvel essai automatique. Km affiches = confirmes."));
    EXPECT_EQ(S(h.state, "phase"), "Erreur");
    EXPECT_EQ(S(h.state, "info"),
              "Service potentiellement reserve. Verifier dans Admin. Releve refuse HTTP 409 : arret de securite. "
              "Verifier le verrou dans Admin.");
    EXPECT_TRUE(Flag(h.state, "uncertain"));
}

TEST_F(EngineOverHttps, AnUnreachableCloudEndsTheStartUpWithThePlatformText) {
    // The call was built in SetUp with this server's origin, so the run targets a well-formed
    // address that no longer answers. The resulting text must be present, must not leak the token,
    // and the mutex must still be given up.
    server.Stop();
    h.Run();
    EXPECT_EQ(S(h.state, "phase"), "Erreur");
    EXPECT_FALSE(S(h.state, "info").empty());
    EXPECT_EQ(S(h.state, "info").find(testing::kToken), std::string::npos);
    EXPECT_FALSE(h.mutexHeldAtEnd);
}

}  // namespace
}  // namespace norvale::engine
