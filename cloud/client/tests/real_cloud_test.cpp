// The client against the real norvale-cloud executable: a temporary SQLite
// database, the test authority's certificate, 127.0.0.1 and an ephemeral port.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/client/api.h"
#include "cloud/client/engine_call.h"
#include "cloud/client/routes.h"
#include "cloud/client/update_transfer.h"
#include "cloud/server/testing/server_process.h"
#include "common/protocol.h"
#include "test_support/scratch_folder.h"

namespace norvale::cloud {
namespace {

const std::string kIdentifiant = "zoe_martin";
const std::string kPassword = "rame-de-nuit-42";

// Joins status and text, as in "401 Réponse Cloud : HTTP 401.", so one comparison covers both. A
// call that succeeds gives "no failure", which matches none of the expected texts.
std::string Failure(const std::function<void()>& call) {
    try {
        call();
        return "no failure";
    } catch (const ApiError& e) {
        return std::to_string(e.Status()) + " " + e.what();
    }
}

// Each test gets its own server and database (ctest runs every test in a
// process of its own anyway); a set-up failure fails the test.
class RealCloudTest : public ::testing::Test {
protected:
    // The order matters: init prepares the database, the account and the release are then written
    // to it, and the server starts last on a database that holds both. A failed ASSERT here makes
    // GoogleTest skip the test body, so the tests can use server_ without checking it for null.
    void SetUp() override {
        const std::string db = (dir_.Path() / "cloud.db").string();
        ASSERT_NO_THROW(Run({"init", "--db", db}));
        // The password is passed as input ending in a newline, not as an argument.
        ASSERT_NO_THROW(Run({"create-account", "--db", db, "--role", "conducteur", "--identifiant", kIdentifiant,
                             "--nom", "Zoé Martin"},
                            kPassword + "\n"));
        const std::string launcher = (dir_.Path() / "QV-Update.exe").string();
        // Writes 2048 bytes, the size the catalogue test expects back. The temporary stream is
        // destroyed at the end of this statement, which flushes and closes the file before
        // publish-release is given its path.
        std::ofstream(launcher, std::ios::binary) << std::string(2048, 'L');
        ASSERT_NO_THROW(
            Run({"publish-release", "--db", db, "--file", launcher, "--version", "1.1 Alpha 7.2.2", "--build", "70202",
                 "--notes", "Corrections.", "--url", "https://telechargement.releases.norvale.example/QV-Update.exe"}));
        ASSERT_NO_THROW(server_ = std::make_unique<server::testing::ServerProcess>(
                            server::testing::ServerProcessOptions{db, {}, {}}));
    }

    // Turns a non-zero exit code into an exception, which is what ASSERT_NO_THROW in SetUp reacts
    // to. The list must not be empty, since its first entry names the command in the message.
    static void Run(const std::vector<std::string>& args, const std::string& input = "") {
        const auto result = server::testing::RunCloudCommand(args, input);
        if (result.exitCode != 0) throw std::runtime_error("norvale-cloud " + args[0] + ": " + result.err);
    }

    // Takes the values from the running server and not from the environment, so it can be called
    // only once SetUp has set server_.
    ApiSettings Settings() const {
        ApiSettings s;
        s.origin = server_->Origin();
        s.caBundle = server_->CaFile().string();
        return s;
    }
    std::string SignIn() {
        const Record answer =
            Api(Settings(), "/api/login", std::nullopt, D("identifiant", kIdentifiant, "mot_de_passe", kPassword));
        return Val(answer, "token");
    }

    // Declared before server_ because members are destroyed in reverse order: the server object
    // goes first, and the folder holding its database goes after it.
    test_support::ScratchFolder dir_;
    std::unique_ptr<server::testing::ServerProcess> server_;
};

TEST_F(RealCloudTest, SignInReadWriteAndSignOut) {
    const Record signIn =
        Api(Settings(), "/api/login", std::nullopt, D("identifiant", kIdentifiant, "mot_de_passe", kPassword));
    const std::string token = Val(signIn, "token");
    EXPECT_TRUE(protocol::IsSessionToken(token)) << token;
    const Record user = Obj(Field(signIn, "utilisateur"));
    EXPECT_EQ(Val(user, "identifiant"), kIdentifiant);
    EXPECT_EQ(Val(user, "role"), "conducteur");
    EXPECT_EQ(Val(user, "changement_mdp_obligatoire"), "False");

    // Fixes the name given to create-account as the starting point. The same read after the write
    // then shows that the change was stored and not just acknowledged.
    EXPECT_EQ(Val(Obj(Field(Api(Settings(), "/api/me/profil", token), "profil")), "nom_affiche"), "Zoé Martin");

    const Record saved =
        Api(Settings(), "/api/me/profil", token,
            D("identifiant", kIdentifiant, "nom_affiche", "Zoé Martin-Lefèvre", "mot_de_passe", kPassword));
    EXPECT_EQ(Val(saved, "message"), "Profil enregistré.");
    EXPECT_EQ(Val(Obj(Field(Api(Settings(), "/api/me/profil", token), "profil")), "nom_affiche"), "Zoé Martin-Lefèvre");

    // A refused write shows the Worker's reason; a refused read does not.
    EXPECT_EQ(Failure([&] {
                  Api(Settings(), "/api/me/profil", token,
                      D("identifiant", kIdentifiant, "nom_affiche", "Zoé", "mot_de_passe", "pas-le-bon"));
              }),
              "400 Réponse Cloud : HTTP 400. Mot de passe actuel incorrect.");

    EXPECT_EQ(Val(Api(Settings(), "/api/logout", token), "message"), "Session fermée.");
    // The token that served the calls above is now answered with 401, so signing out ended the
    // session on the server.
    EXPECT_EQ(Failure([&] { Api(Settings(), "/api/me/profil", token); }), "401 Réponse Cloud : HTTP 401.");
}

TEST_F(RealCloudTest, RefusedSignInCarriesNoDetail) {
    // Signing in posts a body as a write does, yet its refusal shows only the status, unlike the
    // refused profile write in the test above.
    EXPECT_EQ(Failure([&] {
                  Api(Settings(), "/api/login", std::nullopt,
                      D("identifiant", kIdentifiant, "mot_de_passe", "mauvais-mot-de-passe"));
              }),
              "401 Réponse Cloud : HTTP 401.");
}

TEST_F(RealCloudTest, EngineCallUsesTheSessionUntilItForgetsIt) {
    const std::string token = SignIn();
    auto call = MakeEngineCall(EngineCallSettings{server_->Origin(), server_->CaFile().string()});
    call->UseToken(token);
    const auto me = call->Request("/api/me", nullptr);
    EXPECT_EQ(Val(Obj(Field(me, "utilisateur")), "identifiant"), kIdentifiant);
    // This affects only the call object. The session stays open on the server, which is why the
    // sign-out at the end can still use the token kept in the local string.
    call->ForgetToken();
    try {
        call->Request("/api/me", nullptr);
        ADD_FAILURE() << "answered without a token";
    } catch (const engine::EngineCallError& e) {
        // The 401 is the server's answer to a request without a bearer. A token refused locally
        // for its form would give code 0 instead.
        EXPECT_EQ(e.HttpCode(), 401);
        EXPECT_EQ(std::string(e.what()).find(token), std::string::npos);
    }
    Api(Settings(), "/api/logout", token);
}

TEST_F(RealCloudTest, UpdateTransferReadsTheReleaseCatalogue) {
    HttpsRequest request = UpdateRequest(server_->Origin() + "/api/application/version");
    // UpdateRequest fills caBundle from the environment, so it has to be replaced before the
    // server's certificate can be verified.
    request.caBundle = server_->CaFile().string();
    const ReleaseAnswer answer = ReadReleaseBytes(request, 16384);
    EXPECT_EQ(answer.status, 200);
    const Record catalogue = ReadRecord(answer.body);
    EXPECT_EQ(Val(catalogue, "product"), "norvale-windows-x64");
    EXPECT_EQ(Val(catalogue, "build"), "70202");
    EXPECT_EQ(Val(catalogue, "size"), "2048");
    EXPECT_EQ(Val(catalogue, "url"), "https://telechargement.releases.norvale.example/QV-Update.exe");

    // SetUp published one release, for another product, so this query finds none. The 404 must
    // arrive as an UpdateTransferError and not as a ReleaseAnswer carrying that status.
    HttpsRequest other = UpdateRequest(server_->Origin() + "/api/application/version?product=norvale-linux-x64");
    other.caBundle = server_->CaFile().string();
    try {
        ReadReleaseBytes(other, 16384);
        ADD_FAILURE() << "a catalogue without a release answered";
    } catch (const UpdateTransferError& e) {
        EXPECT_STREQ(e.what(), "Le serveur distant a retourné une erreur : (404).");
        EXPECT_EQ(e.Status(), 404);
    }
}

}  // namespace
}  // namespace norvale::cloud
