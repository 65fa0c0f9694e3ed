#include "cloud/client/cloud_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cloud/client/api.h"
#include "cloud/client/tests/test_https_server.h"
#include "cloud/client/tests/test_pki.h"
#include "cloud/client/update_transfer.h"

namespace norvale::cloud {
namespace {

// Sets (or unsets) an environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CloudSettings, EnvironmentOverridesTheBuiltInOrigin) {
    ASSERT_TRUE(BuiltInCloudOrigin().starts_with("https://"));
    {
        ScopedEnv origin("NORVALE_CLOUD_ORIGIN", std::nullopt);
        EXPECT_EQ(CloudOrigin(), BuiltInCloudOrigin());
    }
    {
        ScopedEnv origin("NORVALE_CLOUD_ORIGIN", "");
        EXPECT_EQ(CloudOrigin(), BuiltInCloudOrigin());
    }
    {
        ScopedEnv origin("NORVALE_CLOUD_ORIGIN", "https://127.0.0.1:8443");
        EXPECT_EQ(CloudOrigin(), "https://127.0.0.1:8443");
        EXPECT_EQ(ApiSettings::FromEnvironment().origin, "https://127.0.0.1:8443");
    }
    {
        ScopedEnv ca("NORVALE_CA_BUNDLE", std::nullopt);
        EXPECT_EQ(CloudCaBundle(), "");
    }
    ScopedEnv ca("NORVALE_CA_BUNDLE", "/tmp/ca.pem");
    EXPECT_EQ(CloudCaBundle(), "/tmp/ca.pem");
    EXPECT_EQ(ApiSettings::FromEnvironment().caBundle, "/tmp/ca.pem");
    EXPECT_EQ(UpdateRequest("https://x/a.exe").caBundle, "/tmp/ca.pem");
}

// The development set-up end to end: the environment alone points Api at a
// local server whose certificate only the extra CA file vouches for.
TEST(CloudSettings, ApiReachesALocalServerThroughTheEnvironment) {
    testing::TestPki pki;
    testing::TestHttpsServer server(pki);
    testing::Script answer;
    answer.body = R"({"bus":[]})";
    server.Answer(answer);
    const std::string token(64, 'f');

    ScopedEnv origin("NORVALE_CLOUD_ORIGIN", server.Origin());
    {
        ScopedEnv ca("NORVALE_CA_BUNDLE", pki.CaFile());
        EXPECT_TRUE(Api("/api/parc", token).Contains("bus"));
    }
    {
        ScopedEnv ca("NORVALE_CA_BUNDLE", std::nullopt);
        try {
            Api("/api/parc", token);
            ADD_FAILURE() << "a certificate from an unknown authority was accepted";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.Status(), 0);
        }
    }
    EXPECT_EQ(server.Requests().size(), 1U);
}

}  // namespace
}  // namespace norvale::cloud
