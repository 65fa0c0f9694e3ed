/*
 * Checks how the client takes its Cloud origin and its extra CA file from two environment
 * variables, first through the accessors and the settings built on them, then with real HTTPS
 * calls to a local server. Each override lasts as long as its ScopedEnvironment object, so the
 * nested blocks decide which values are in force when an expectation runs.
 */
#include "cloud/client/cloud_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/client/api.h"
#include "cloud/client/tests/test_https_server.h"
#include "cloud/client/update_transfer.h"
#include "test_support/scoped_environment.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::cloud {
namespace {

using test_support::ScopedEnvironment;

TEST(CloudSettings, EnvironmentOverridesTheBuiltInOrigin) {
    ASSERT_TRUE(BuiltInCloudOrigin().starts_with("https://"));
    {
        ScopedEnvironment origin("NORVALE_CLOUD_ORIGIN", std::nullopt);
        EXPECT_EQ(CloudOrigin(), BuiltInCloudOrigin());
    }
    {
        // Set but empty counts as no override, the same as an unset variable.
        ScopedEnvironment origin("NORVALE_CLOUD_ORIGIN", "");
        EXPECT_EQ(CloudOrigin(), BuiltInCloudOrigin());
    }
    {
        ScopedEnvironment origin("NORVALE_CLOUD_ORIGIN", "https://127.0.0.1:8443");
        EXPECT_EQ(CloudOrigin(), "https://127.0.0.1:8443");
        EXPECT_EQ(ApiSettings::FromEnvironment().origin, "https://127.0.0.1:8443");
    }
    {
        ScopedEnvironment ca("NORVALE_CA_BUNDLE", std::nullopt);
        EXPECT_EQ(CloudCaBundle(), "");
    }
    // Stays in scope to the end of the test, because the three expectations below read this one
    // variable through separate paths.
    ScopedEnvironment ca("NORVALE_CA_BUNDLE", "/tmp/ca.pem");
    EXPECT_EQ(CloudCaBundle(), "/tmp/ca.pem");
    EXPECT_EQ(ApiSettings::FromEnvironment().caBundle, "/tmp/ca.pem");
    EXPECT_EQ(UpdateRequest("https://x/a.exe").caBundle, "/tmp/ca.pem");
}

// The development set-up end to end: the environment alone points Api at a
// local server whose certificate only the extra CA file vouches for.
TEST(CloudSettings, ApiReachesALocalServerThroughTheEnvironment) {
    test_support::TestCertificateAuthority pki;
    testing::TestHttpsServer server(pki);
    testing::Script answer;
    answer.body = R"({"bus":[]})";
    server.Answer(answer);
    const std::string token(64, 'f');

    ScopedEnvironment origin("NORVALE_CLOUD_ORIGIN", server.Origin());
    {
        ScopedEnvironment ca("NORVALE_CA_BUNDLE", pki.CaFile().string());
        EXPECT_TRUE(Api("/api/parc", token).Contains("bus"));
    }
    {
        ScopedEnvironment ca("NORVALE_CA_BUNDLE", std::nullopt);
        try {
            Api("/api/parc", token);
            ADD_FAILURE() << "a certificate from an unknown authority was accepted";
        } catch (const ApiError& e) {
            // Status 0 stands for a call that got no HTTP answer.
            EXPECT_EQ(e.Status(), 0);
        }
    }
    // The untrusted certificate ends the second call during the TLS handshake, before a request is
    // sent, so only the first call is recorded.
    EXPECT_EQ(server.Requests().size(), 1U);
}

}  // namespace
}  // namespace norvale::cloud
