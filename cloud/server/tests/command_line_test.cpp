// The norvale-cloud executable as operators and other tests use it.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/server/testing/test_server.h"
#include "common/release_signature.h"
#include "common/sha256.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::server {
namespace {

namespace ct = norvale::server::testing;
using http::Json;

using test_support::ReadWholeFile;

unsigned Mode(const std::filesystem::path& f) {
    struct stat st {};
    stat(f.c_str(), &st);
    return st.st_mode & 0777;
}

X509* LoadCertificate(const std::filesystem::path& f) {
    FILE* file = std::fopen(f.c_str(), "r");
    if (!file) return nullptr;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return cert;
}

// "identifiant\tmot de passe" lines after the "mots de passe" heading of seed-demo.
std::map<std::string, std::string> PrintedPasswords(const std::string& out) {
    std::map<std::string, std::string> passwords;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) passwords[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return passwords;
}

TEST(CommandLine, DevCertWritesAnAuthorityAndALocalhostCertificate) {
    test_support::ScratchFolder dir;
    const auto certs = dir.Path() / "certs";
    const auto made = ct::RunCloudCommand({"dev-cert", certs.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(Mode(certs / "key.pem"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(certs / "ca-key.pem"));

    X509* ca = LoadCertificate(certs / "ca.pem");
    X509* cert = LoadCertificate(certs / "cert.pem");
    ASSERT_TRUE(ca && cert);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "::1", 0), 1);
    EXPECT_NE(X509_check_host(cert, "norvale.example", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ca(cert), 0) << "the server certificate cannot sign others";
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(cert);
    X509_free(ca);

    const auto before = ReadWholeFile(certs / "cert.pem");
    ASSERT_TRUE(before.has_value());
    const auto again = ct::RunCloudCommand({"dev-cert", certs.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("existe déjà"), std::string::npos) << again.err;
    EXPECT_EQ(ReadWholeFile(certs / "cert.pem"), before);
    EXPECT_EQ(ct::RunCloudCommand({"dev-cert", certs.string(), "--force"}).exitCode, 0);
    EXPECT_NE(ReadWholeFile(certs / "cert.pem"), before);
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"inconnue"},
        {"init"},
        {"init", "--db"},
        {"init", "--db", "a.db", "--inconnue", "x"},
        {"init", "--db", "a.db", "--db", "b.db"},
        {"create-account", "--db", "a.db", "--role", "chef", "--identifiant", "abc", "--nom", "Abc"},
        {"serve", "--db", "a.db", "--listen", "sans-port", "--cert", "c", "--key", "k"},
        {"serve", "--db", "a.db", "--listen", "127.0.0.1:70000", "--cert", "c", "--key", "k"},
        {"serve", "--db", "a.db", "--listen", "127.0.0.1:0", "--cert", "c", "--key", "k", "--trusted-proxy", "proxy"},
        {"publish-release", "--db", "a.db", "--file", "f", "--version", "v", "--url", "https://a/b.exe"},
        {"dev-cert"},
        // A database password is never an argument, however the address carries it.
        {"init", "--db", "postgresql://norvale:secret@127.0.0.1/norvale"},
        {"init", "--db", "postgresql://norvale@127.0.0.1/norvale?password=secret"},
        {"init", "--db", "postgresql://127.0.0.1/norvale?user=norvale&password=secret"},
    };
    for (const auto& args : cases) {
        const auto r = ct::RunCloudCommand(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(rien)" : args[0]) << " " << r.err;
        EXPECT_NE(r.err.find("Usage"), std::string::npos);
    }
    const auto help = ct::RunCloudCommand({"help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("publish-release"), std::string::npos);
}

TEST(CommandLine, OptionsAlsoComeFromTheEnvironmentButTheCommandLineWins) {
    test_support::ScratchFolder dir;
    const auto fromEnv = dir.Path() / "env.db";
    const auto fromArgs = dir.Path() / "args.db";
    EXPECT_EQ(ct::RunCloudCommand({"init"}, "", {{"NORVALE_CLOUD_DB", fromEnv.string()}}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(fromEnv));
    std::filesystem::remove(fromEnv);
    EXPECT_EQ(
        ct::RunCloudCommand({"init", "--db", fromArgs.string()}, "", {{"NORVALE_CLOUD_DB", fromEnv.string()}}).exitCode,
        0);
    EXPECT_TRUE(std::filesystem::exists(fromArgs));
    EXPECT_FALSE(std::filesystem::exists(fromEnv));
}

TEST(CommandLine, CreateAccountReadsThePasswordFromStandardInput) {
    test_support::ScratchFolder dir;
    const auto db = (dir.Path() / "cloud.db").string();
    const auto missing = ct::RunCloudCommand(
        {"create-account", "--db", db, "--role", "conducteur", "--identifiant", "jean", "--nom", "Jean"},
        "motdepasse-1\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Base de données introuvable"), std::string::npos) << missing.err;

    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db}).exitCode, 0);
    EXPECT_EQ(Mode(db), 0600u);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--role", "direction", "--identifiant", "chef", "--nom", "Chef de la Direction", "--email",
          "chef@exemple.fr"},
         "motdepasse-chef\r\n",
         0,
         "compte créé : chef"},
        {{"--role", "conducteur", "--identifiant", "jean", "--nom", "Jean"}, "motdepasse-1\n", 0, "compte créé : jean"},
        {{"--role", "conducteur", "--identifiant", "JEAN", "--nom", "Autre Jean"},
         "motdepasse-1\n",
         1,
         "Cet identifiant est déjà utilisé."},
        {{"--role", "conducteur", "--identifiant", "court", "--nom", "Court"},
         "1234567\n",
         1,
         "Le mot de passe doit compter de 8 à 128 caractères."},
        {{"--role", "conducteur", "--identifiant", "vide", "--nom", "Vide"}, "", 1, "Aucun mot de passe"},
        {{"--role", "conducteur", "--identifiant", "j.dupont", "--nom", "Jean"},
         "motdepasse-1\n",
         1,
         "Identifiant invalide"},
        {{"--role", "conducteur", "--identifiant", "mail", "--nom", "Mail", "--email", "pas-une-adresse"},
         "motdepasse-1\n",
         1,
         "Adresse email invalide."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"create-account", "--db", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = ct::RunCloudCommand(args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[3] << " " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }

    ct::ServerProcess server(db);
    auto client = server.Client();
    const auto chef = client.SignIn("chef", "motdepasse-chef");
    EXPECT_EQ(client.Get("/api/admin/verifier", chef).json["direction"], true);
    const auto jean = client.SignIn("jean", "motdepasse-1");
    EXPECT_EQ(client.Get("/api/me", jean).json["utilisateur"]["role"], "conducteur");
}

TEST(CommandLine, SeedDemoCreatesTheDemonstrationCompany) {
    test_support::ScratchFolder dir;
    const auto db = (dir.Path() / "demo.db").string();
    const auto seeded = ct::RunCloudCommand({"seed-demo", "--db", db});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    const auto passwords = PrintedPasswords(seeded.out);
    ASSERT_EQ(passwords.size(), 3u) << seeded.out;
    for (const auto& [id, password] : passwords) EXPECT_EQ(password.size(), 16u) << id;

    ct::ServerProcess server(db);
    auto client = server.Client();
    std::map<std::string, std::string> tokens;
    for (const auto& [id, password] : passwords) tokens[id] = client.SignIn(id, password);

    const auto fleet = client.Get("/api/parc", tokens.at("conducteur01"));
    ASSERT_EQ(fleet.json["vehicules"].size(), 5u);
    struct Expected {
        const char* numero;
        const char* modele;
        const char* categorie;
        const char* statut;
        const char* kilometrage;
        const char* affectation;
    } expected[] = {
        {"101", "IVECO Crossway POP", "interurbains", "Disponible", "27450", "Dépôt Nord"},
        {"102", "Heuliez Crealis CNG 12", "standards", "Disponible", "10018.7", "Dépôt Centre"},
        {"103", "Mercedes-Benz Citaro", "standards", "Disponible", "28500", "Dépôt Nord"},
        {"104", "IVECO Urbanway 12", "standards", "Atelier", "48700", "Atelier"},
        {"105", "MAN Lion’s City", "standards", "Disponible", "74000", "Dépôt Centre"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& v = fleet.json["vehicules"][i];
        EXPECT_EQ(v["numero"], expected[i].numero);
        EXPECT_EQ(v["modele"], expected[i].modele);
        EXPECT_EQ(v["categorie"], expected[i].categorie);
        EXPECT_EQ(v["statut"], expected[i].statut);
        EXPECT_EQ(v["kilometrage_total"].dump(), expected[i].kilometrage);
        EXPECT_EQ(v["affectation"], expected[i].affectation);
    }
    const auto drivers = client.Get("/api/admin/conducteurs", tokens.at("admin-demo")).json["conducteurs"];
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0]["identifiant"], "conducteur01");
    EXPECT_EQ(drivers[0]["nom_affiche"], "Conducteur 01");
    EXPECT_EQ(drivers[0]["actif"], 1);
    EXPECT_EQ(drivers[0]["invitation_en_attente"], 0);
    EXPECT_EQ(drivers[0]["email_verifie"], 1);
    EXPECT_EQ(drivers[1]["identifiant"], "conducteur02");
    EXPECT_EQ(drivers[1]["actif"], 0);
    EXPECT_EQ(drivers[1]["invitation_en_attente"], 1);
    EXPECT_EQ(drivers[1]["email_verifie"], 0);
    EXPECT_EQ(client.Get("/api/admin/verifier", tokens.at("direction")).json["direction"], true);
    EXPECT_EQ(client.Get("/api/admin/verifier", tokens.at("admin-demo")).json["direction"], false);

    // What the operations pages show: 104 in the workshop since this
    // morning, 103 back from it; reports in each state; their log; logbooks.
    const auto& admin = tokens.at("admin-demo");
    const auto passages = client.Get("/api/admin/atelier", admin).json["passages"];
    ASSERT_EQ(passages.size(), 2u) << passages.dump();
    EXPECT_EQ(passages[0]["numero"], "104");
    EXPECT_EQ(passages[0]["motif_entree"], "Contrôle porte avant");
    EXPECT_TRUE(passages[0]["date_sortie"].is_null());
    EXPECT_EQ(passages[1]["numero"], "103");
    EXPECT_TRUE(passages[1]["date_sortie"].is_string());

    const auto reports = client.Get("/api/admin/signalements", admin).json["signalements"];
    std::map<std::string, int> states;
    for (const auto& r : reports) {
        ++states[r["statut"].get<std::string>()];
        EXPECT_EQ(r["identifiant"], "conducteur01");
    }
    EXPECT_EQ(states, (std::map<std::string, int>{{"En cours", 2}, {"Nouveau", 2}, {"Resolu", 2}}));
    EXPECT_EQ(client.Get("/api/signalements", tokens.at("conducteur01")).json["signalements"].size(), reports.size());

    const auto log = client.Get("/api/admin/interventions/historique", admin).json["interventions"];
    bool planned = false;
    for (const auto& i : log) {
        EXPECT_EQ(i["responsable"], "Admin démo");
        planned = planned || (i["numero"] == "104" && i["statut_avant"] == "Nouveau" &&
                              i["statut_apres"] == "En cours" && i["commentaire"] == "Contrôle planifié");
    }
    EXPECT_TRUE(planned) << log.dump();

    const auto logbook = client.Get("/api/admin/carnet?numero=104", admin).json;
    EXPECT_EQ(logbook["operations"].size(), 3u);
    EXPECT_EQ(logbook["vehicule"]["alerte"], "Entretien à faire : date cible atteinte.");
    EXPECT_EQ(client.Get("/api/admin/carnet?numero=101", admin).json["vehicule"]["alerte"], "Échéance non atteinte.");
    const auto alerts = client.Post("/api/admin/carnet/alertes-discord", Json::object(), admin);
    EXPECT_EQ(alerts.json["message"], "1 échéance(s) d’entretien atteinte(s).") << alerts.body;
    EXPECT_EQ(alerts.json["notification_discord"], "non configurée");

    const auto again = ct::RunCloudCommand({"seed-demo", "--db", db});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("base vide"), std::string::npos) << again.err;
}

TEST(CommandLine, SeedDemoTakesItsPasswordsFromAFile) {
    test_support::ScratchFolder dir;
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir.Path() / name, std::ios::binary) << content;
        return (dir.Path() / name).string();
    };
    const auto good = write("bons.txt",
                            "# démonstration\ndirection=mot de passe = direction\r\nadmin-demo=admin-demo-1\n\n"
                            "conducteur01=conducteur-01\n");
    struct Case {
        std::string file;
        const char* says;
    } refusals[] = {
        {write("manque.txt", "direction=motdepasse-1\nadmin-demo=motdepasse-2\n"), "Mot de passe absent"},
        {write("inconnu.txt",
               "direction=motdepasse-1\nadmin-demo=motdepasse-2\nconducteur01=motdepasse-3\nautre=motdepasse-4\n"),
         "inconnu"},
        {write("court.txt", "direction=court\nadmin-demo=motdepasse-2\nconducteur01=motdepasse-3\n"), "8 à 128"},
        {write("forme.txt", "direction motdepasse-1\n"), "identifiant=mot de passe"},
        {(dir.Path() / "absent.txt").string(), "illisible"},
    };
    for (const auto& r : refusals) {
        const auto db = (dir.Path() / "refus.db").string();
        const auto result = ct::RunCloudCommand({"seed-demo", "--db", db, "--passwords-file", r.file});
        EXPECT_EQ(result.exitCode, 1) << r.file;
        EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(db)) << "nothing is created before the file is read";
    }
    const auto db = (dir.Path() / "demo.db").string();
    const auto seeded = ct::RunCloudCommand({"seed-demo", "--db", db, "--passwords-file", good});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    EXPECT_TRUE(PrintedPasswords(seeded.out).empty()) << "known passwords are not printed";
    ct::ServerProcess server(db);
    auto client = server.Client();
    EXPECT_NO_THROW(client.SignIn("direction", "mot de passe = direction"));
    EXPECT_NO_THROW(client.SignIn("conducteur01", "conducteur-01"));
}

TEST(CommandLine, PublishReleaseFillsTheCatalogue) {
    test_support::ScratchFolder dir;
    const auto db = (dir.Path() / "cloud.db").string();
    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db}).exitCode, 0);
    const auto launcher = dir.Path() / "QV-Update.exe";
    std::ofstream(launcher, std::ios::binary) << std::string(3000, 'L');
    const std::vector<std::string> publish{"publish-release",
                                           "--db",
                                           db,
                                           "--file",
                                           launcher.string(),
                                           "--version",
                                           "1.1 Alpha 7.3.0",
                                           "--build",
                                           "70300",
                                           "--notes",
                                           "Corrections « diverses »",
                                           "--url",
                                           "https://dl.releases.norvale.example/7.3.0/QV-Update.exe"};
    const auto published = ct::RunCloudCommand(publish);
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const auto again = ct::RunCloudCommand(publish);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("déjà publié"), std::string::npos);
    auto badUrl = publish;
    badUrl.back() = "http://dl.releases.norvale.example/QV-Update.exe";
    badUrl[9] = "70301";
    EXPECT_EQ(ct::RunCloudCommand(badUrl).exitCode, 1);

    ct::ServerProcess server(db);
    const auto catalogue = server.Client().Get("/api/application/version");
    ASSERT_EQ(catalogue.status, 200);
    EXPECT_EQ(catalogue.json["product"], "norvale-windows-x64");
    EXPECT_EQ(catalogue.json["build"], 70300);
    EXPECT_EQ(catalogue.json["version"], "1.1 Alpha 7.3.0");
    EXPECT_EQ(catalogue.json["notes"], "Corrections « diverses »");
    EXPECT_EQ(catalogue.json["size"], 3000);
    EXPECT_EQ(catalogue.json["sha256"], Sha256FileHex(launcher, HexCase::Lower));
}

// The catalogue entry as the route serves it, in the form the client proves.
SignedRelease ServedFields(const Json& entry) {
    return SignedRelease{entry.value("product", ""), entry.value("build", 0LL), entry.value("url", ""),
                         entry.value("sha256", ""),  entry.value("size", 0LL),  entry.value("expires", "")};
}

// A key pair made by release-key new signs with libsodium what the client
// proves with OpenSSL: the entry the route serves verifies under the public
// key printed for the client's build, and under no other.
TEST(CommandLine, ReleaseKeysSignTheCatalogueEntryTheClientProves) {
    test_support::ScratchFolder dir;
    const auto keys = dir.Path() / "cles";
    const auto made = ct::RunCloudCommand({"release-key", "new", keys.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto secret = keys / "norvale-release.key";
    const auto publicKey = ReadWholeFile(keys / "norvale-release.pub").value_or("");
    ASSERT_EQ(publicKey.size(), 65u) << publicKey;
    const std::string pub = publicKey.substr(0, 64);
    EXPECT_NE(made.out.find("-DNORVALE_RELEASE_PUBLIC_KEY=" + pub), std::string::npos) << made.out;
    EXPECT_EQ(Mode(keys), 0700u);
    EXPECT_EQ(Mode(secret), 0600u);
    EXPECT_EQ(Mode(keys / "norvale-release.pub"), 0644u);
    const auto secretBytes = ReadWholeFile(secret);
    const auto again = ct::RunCloudCommand({"release-key", "new", keys.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("jamais remplacée"), std::string::npos) << again.err;
    EXPECT_EQ(ReadWholeFile(secret), secretBytes) << "a key is never replaced";
    ASSERT_EQ(ct::RunCloudCommand({"release-key", "new", (dir.Path() / "autres").string()}).exitCode, 0);
    const std::string otherPub =
        ReadWholeFile(dir.Path() / "autres" / "norvale-release.pub").value_or("").substr(0, 64);

    const auto db = (dir.Path() / "cloud.db").string();
    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db}).exitCode, 0);
    const auto launcher = dir.Path() / "QV-Update.exe";
    std::ofstream(launcher, std::ios::binary) << std::string(3000, 'L');
    const auto publish = [&](int build, std::vector<std::string> extra) {
        std::vector<std::string> args{
            "publish-release",
            "--db",
            db,
            "--file",
            launcher.string(),
            "--version",
            "1.1 Alpha 7.3",
            "--build",
            std::to_string(build),
            "--notes",
            "",
            "--url",
            "https://dl.releases.norvale.example/" + std::to_string(build) + "/QV-Update.exe"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ct::RunCloudCommand(args);
    };

    // What is refused publishes nothing: the same build goes through afterwards.
    const auto loose = dir.Path() / "lisible.key";
    std::filesystem::copy_file(secret, loose);
    std::filesystem::permissions(loose, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    const auto link = dir.Path() / "lien.key";
    std::filesystem::create_symlink(secret, link);
    const auto garbled = dir.Path() / "abimee.key";
    std::string mismatched = secretBytes.value_or("");
    mismatched[100] = mismatched[100] == '0' ? '1' : '0';  // in the public half
    const auto halves = dir.Path() / "moities.key";
    for (const auto& [file, text] : {std::pair{garbled, std::string("pas une clé\n")}, std::pair{halves, mismatched}}) {
        test_support::WriteWholeFile(file, text);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const struct {
        std::vector<std::string> extra;
        int exitCode;
        std::string says;
    } refusals[] = {
        {{"--sign", loose.string()}, 1, "chmod 600"},
        {{"--sign", link.string()}, 1, "illisible"},
        {{"--sign", garbled.string()}, 1, "non valide"},
        {{"--sign", halves.string()}, 1, "non valide"},
        {{"--sign", (dir.Path() / "absente.key").string()}, 1, "illisible"},
        {{"--valid-days", "7"}, 2, "--valid-days ne vaut qu’avec --sign"},
        {{"--sign", secret.string(), "--valid-days", "0"}, 2, "--valid-days"},
    };
    for (const auto& r : refusals) {
        const auto refused = publish(70300, r.extra);
        EXPECT_EQ(refused.exitCode, r.exitCode) << r.extra[1];
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }

    const auto signedNow = std::time(nullptr);
    const auto published = publish(70300, {"--sign", secret.string(), "--valid-days", "7"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("signée jusqu’au "), std::string::npos) << published.out;
    ct::ServerProcess server(db);
    const auto entry = server.Client().Get("/api/application/version").json;
    ASSERT_TRUE(entry.contains("signature")) << entry.dump();
    const SignedRelease fields = ServedFields(entry);
    const auto expires = ParseUtcStamp(fields.expires);
    ASSERT_TRUE(expires) << fields.expires;
    EXPECT_NEAR(static_cast<double>(*expires - signedNow), 7 * 86400.0, 60.0);
    EXPECT_TRUE(VerifyReleaseSignature(fields, entry["signature"].get<std::string>(), pub));
    EXPECT_FALSE(VerifyReleaseSignature(fields, entry["signature"].get<std::string>(), otherPub));
    EXPECT_EQ(entry["version"], "1.1 Alpha 7.3") << "the fields older clients read are all there";

    // An unsigned entry carries neither field; the default validity is 90 days.
    ASSERT_EQ(publish(70301, {}).exitCode, 0);
    const auto unsignedEntry = server.Client().Get("/api/application/version").json;
    EXPECT_EQ(unsignedEntry["build"], 70301);
    EXPECT_FALSE(unsignedEntry.contains("signature") || unsignedEntry.contains("expires")) << unsignedEntry.dump();
    ASSERT_EQ(publish(70302, {"--sign", secret.string()}).exitCode, 0);
    const auto lasting = server.Client().Get("/api/application/version").json;
    EXPECT_NEAR(static_cast<double>(ParseUtcStamp(lasting.value("expires", "")).value_or(0) - signedNow), 90 * 86400.0,
                60.0);
    EXPECT_TRUE(VerifyReleaseSignature(ServedFields(lasting), lasting.value("signature", ""), pub));
}

TEST(ServeProcess, PrintsOneLineAndStopsCleanlyOnSigterm) {
    test_support::ScratchFolder dir;
    const auto db = dir.Path() / "cloud.db";
    ct::ServerProcess server(db);
    EXPECT_GT(server.Port(), 0);
    EXPECT_EQ(server.Client().Get("/api/application/version").status, 404);
    EXPECT_EQ(server.Terminate(), 0);
    EXPECT_EQ(server.StdoutAfterFirstLine(), "");
    EXPECT_NE(server.Stderr().find("arrêt (SIGTERM)"), std::string::npos) << server.Stderr();
    // A clean stop leaves the journal folded back into the database file.
    const auto wal = db.string() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
}

TEST(ServeProcess, RaisesItsOpenFileLimitToTheHardLimit) {
    test_support::ScratchFolder dir;
    // The child inherits a soft limit below the hard one.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GT(own.rlim_max, 1024u) << "no room to tell a raised limit from an inherited one";
    rlimit lowered = own;
    lowered.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ct::ServerProcess server(dir.Path() / "cloud.db");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    std::ifstream limits("/proc/" + std::to_string(server.Pid()) + "/limits");
    std::string line;
    bool seen = false;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        seen = true;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        EXPECT_EQ(soft, hard) << line;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(server.Terminate(), 0);
}

TEST(ServeProcess, RefusesToStartWithoutItsFiles) {
    test_support::ScratchFolder dir;
    const auto db = (dir.Path() / "cloud.db").string();
    const auto& certs = test_support::TestCertificateAuthority::Shared();
    const auto noDb = ct::RunCloudCommand({"serve", "--db", db, "--listen", "127.0.0.1:0", "--cert",
                                           certs.CertFile().string(), "--key", certs.KeyFile().string()});
    EXPECT_EQ(noDb.exitCode, 1);
    EXPECT_NE(noDb.err.find("Base de données introuvable"), std::string::npos) << noDb.err;
    EXPECT_FALSE(std::filesystem::exists(db));
    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db}).exitCode, 0);
    const auto noCert = ct::RunCloudCommand({"serve", "--db", db, "--listen", "127.0.0.1:0", "--cert",
                                             (dir.Path() / "absent.pem").string(), "--key", certs.KeyFile().string()});
    EXPECT_EQ(noCert.exitCode, 1);
    EXPECT_NE(noCert.err.find("Certificat illisible"), std::string::npos) << noCert.err;
    ct::ServerProcess running(db);
    const auto busy =
        ct::RunCloudCommand({"serve", "--db", db, "--listen", "127.0.0.1:" + std::to_string(running.Port()), "--cert",
                             certs.CertFile().string(), "--key", certs.KeyFile().string()});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.err.find("Écoute impossible"), std::string::npos) << busy.err;
}

TEST(ServeProcess, AcknowledgedWritesSurviveKill9) {
    test_support::ScratchFolder dir;
    const auto db = dir.Path() / "cloud.db";
    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db.string()}).exitCode, 0);
    ASSERT_EQ(ct::RunCloudCommand({"create-account", "--db", db.string(), "--role", "administrateur", "--identifiant",
                                   "admin", "--nom", "Admin"},
                                  "motdepasse-admin\n")
                  .exitCode,
              0);
    std::vector<std::string> acknowledged;
    {
        ct::ServerProcess server(db);
        std::atomic<int> acks{0};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::vector<std::thread> writers;
        std::vector<std::string> tokens;
        for (int t = 0; t < 4; ++t) tokens.push_back(server.Client().SignIn("admin", "motdepasse-admin"));
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                auto client = server.Client();
                const auto& token = tokens[static_cast<std::size_t>(t)];
                for (int i = 0; !stop; ++i) {
                    const std::string numero = std::to_string(1000000 + t * 100000 + i);
                    const auto a = client.Post("/api/admin/parc/ajouter",
                                               Json{{"numero", numero},
                                                    {"modele", "Bus " + numero},
                                                    {"categorie", "standards"},
                                                    {"statut", "Disponible"},
                                                    {"prochain_entretien", 1000},
                                                    {"kilometrage_total", i}},
                                               token);
                    if (a.status != 200) break;  // the server is gone
                    std::lock_guard lock(mutex);
                    acknowledged.push_back(numero);
                    ++acks;
                }
            });
        }
        // Bounded: a writer stops at its first refusal, and then the count may never get there.
        const bool enough = test_support::WaitUntil([&] { return acks >= 200; });
        server.Kill();  // writes are still arriving
        stop = true;
        for (auto& w : writers) w.join();
        ASSERT_TRUE(enough) << "only " << acks.load() << " writes acknowledged before the kill";
    }
    ct::ServerProcess restarted(db);
    auto client = restarted.Client();
    const auto token = client.SignIn("admin", "motdepasse-admin");
    const auto fleet = client.Get("/api/parc", token);
    std::set<std::string> present;
    for (const auto& v : fleet.json["vehicules"]) present.insert(v["numero"].get<std::string>());
    for (const auto& numero : acknowledged) EXPECT_TRUE(present.contains(numero)) << numero << " was acknowledged";
    EXPECT_GE(present.size(), acknowledged.size());
}

}  // namespace
}  // namespace norvale::server
