/*
 * Checks the reading of updates against a local HTTPS server: first ReadReleaseBytes with its size
 * limit and status rules, then HttpsPerform with a receiver that keeps the bytes itself. Each case
 * installs an answer on the server, sends a request built from UpdateRequest and compares the
 * outcome. Answers with a stated length are paired with answers that end with the connection,
 * since both must give the same bytes.
 */
#include "cloud/client/update_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/client/tests/test_https_server.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::cloud {
namespace {

using namespace std::chrono_literals;
using test_support::TestCertificateAuthority;
using testing::Script;
using testing::TestHttpsServer;

constexpr std::size_t kCatalogueLimit = 16384;

Script Body(int status, std::string body, bool statedLength = true) {
    Script s;
    s.status = status;
    // The reason phrase is a dummy: the messages expected below carry the status number alone.
    s.reason = "X";
    s.body = std::move(body);
    s.sendContentLength = statedLength;
    return s;
}

// What a read gave, as one comparable line: the status and the size of the
// body, or the failure's status and message.
std::string Outcome(const std::function<ReleaseAnswer()>& call) {
    try {
        const ReleaseAnswer a = call();
        return std::to_string(a.status) + " " + std::to_string(a.body.size()) + " bytes";
    } catch (const UpdateTransferError& e) {
        return "failed " + std::to_string(e.Status()) + ": " + e.what();
    }
}

// The authority is made once for the suite, the server once for each test. GoogleTest runs
// SetUpTestSuite before it constructs the first fixture, and the initializer of server_ relies on
// that when it dereferences pki_.
class UpdateTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new TestCertificateAuthority(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    HttpsRequest Request(const std::string& origin) const {
        HttpsRequest r = UpdateRequest(origin + "/api/application/version");
        r.caBundle = pki_->CaFile().string();
        r.answerTimeout = 3s;
        r.stallTimeout = 3s;
        return r;
    }
    std::string Read(const std::string& origin) {
        return Outcome([&] { return ReadReleaseBytes(Request(origin), kCatalogueLimit); });
    }

    static TestCertificateAuthority* pki_;
    TestHttpsServer server_{*pki_};
};

TestCertificateAuthority* UpdateTransferTest::pki_ = nullptr;

// Every answer but a 2xx one is a failure, as for every Cloud caller; the
// update checker tells a redirect (its own message) from an error by status.
TEST_F(UpdateTransferTest, CatalogueAnswers) {
    Script redirect = Body(302, "");
    redirect.headers.emplace_back("Location", "/api/ailleurs");
    struct Case {
        const char* name;
        Script answer;
        std::string expected;
    } cases[] = {
        {"exactly the limit", Body(200, std::string(kCatalogueLimit, ' ')), "200 16384 bytes"},
        {"exactly the limit, no stated length", Body(200, std::string(kCatalogueLimit, ' '), false), "200 16384 bytes"},
        {"one byte over", Body(200, std::string(kCatalogueLimit + 1, ' ')),
         "failed 0: Réponse de mise à jour trop volumineuse."},
        {"one byte over, no stated length", Body(200, std::string(kCatalogueLimit + 1, ' '), false),
         "failed 0: Réponse de mise à jour trop volumineuse."},
        {"redirect, not followed", redirect,
         "failed 302: Le serveur distant a retourné une réponse inattendue : (302)."},
        {"not found", Body(404, "absent"), "failed 404: Le serveur distant a retourné une erreur : (404)."},
        {"server error", Body(503, ""), "failed 503: Le serveur distant a retourné une erreur : (503)."},
    };
    for (const auto& c : cases) {
        server_.Answer(c.answer);
        EXPECT_EQ(Read(server_.Origin()), c.expected) << c.name;
    }
    // One request for each of the seven rows: had the redirect been followed, the server would
    // have seen more.
    EXPECT_EQ(server_.Requests().size(), std::size(cases));
}

// The download reads the same way but keeps the bytes itself.
TEST_F(UpdateTransferTest, DownloadSeesStatedLengthAndEveryByte) {
    class Collector : public HttpsReceiver {
    public:
        bool OnHeaders(int s, std::optional<std::uint64_t> length) override {
            status = s;
            stated = length;
            return true;
        }
        bool OnBody(std::string_view bytes) override {
            // The body may come in several calls, so the bytes are appended rather than assigned.
            data.append(bytes);
            return true;
        }
        int status = 0;
        std::optional<std::uint64_t> stated;
        std::string data;
    };
    // That is 196625 bytes, 17 past a multiple of 65536, so reading in blocks of that size leaves
    // a short last one.
    std::string release(3 * 65536 + 17, '\0');
    // The values repeat every 251 bytes, a prime, so a lost or doubled block of a power-of-two
    // size shifts the pattern and fails the comparison. For i = 9, 279 % 251 gives 28.
    for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 31 % 251);
    server_.Answer(Body(200, release));
    Collector collector;
    const HttpsOutcome outcome = HttpsPerform(Request(server_.Origin()), collector);
    EXPECT_EQ(outcome.failure, HttpsFailure::None);
    EXPECT_EQ(collector.status, 200);
    EXPECT_EQ(collector.stated, release.size());
    EXPECT_EQ(collector.data, release);

    // Without a stated length, the end of the connection is what marks the end of the body. A
    // fresh collector keeps the first download's bytes out of the comparison.
    server_.Answer(Body(200, release, false));
    Collector unstated;
    HttpsPerform(Request(server_.Origin()), unstated);
    EXPECT_FALSE(unstated.stated.has_value());
    EXPECT_EQ(unstated.data, release);
}

}  // namespace
}  // namespace norvale::cloud
