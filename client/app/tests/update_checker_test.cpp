// The update checker against a scripted catalogue or the real Cloud's route
// (after norvale-cloud publish-release), and a static release host
// (releases.norvale.localhost, reached on its own port through the transport's
// connect-to, with the test authority's certificate): every catalogue rule and
// download failure, what each check shows, that nothing of a failed check
// stays on disk, the postponed installation and the hand-over.
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <cctype>
#include <ctime>
#include <set>
#include <vector>

#include "client/drive/drive_host.h"
#include "client/update/update_checker.h"
#include "cloud/client/tests/test_https_server.h"
#include "cloud/server/testing/in_process_server.h"
#include "cloud/server/testing/server_process.h"
#include "common/release.h"
#include "common/sha256.h"
#include "signed_in_fixture.h"
#include "test_support/release_keys.h"
#include "test_support/scoped_environment.h"
#include "test_support/whole_files.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using cloud::testing::Script;
using cloud::testing::SeenRequest;
using cloud::testing::TestHttpsServer;
using CatalogueJson = nlohmann::json;
namespace key = engine::key;

// UpdateWorld sets the host suffix to ".norvale.localhost", so addresses on this host pass the
// checker's host rule. The name is never resolved to a real server: the connect-to entry in
// UpdateWorld sends its port 443 to the test host.
constexpr const char* kHost = "releases.norvale.localhost";

// The same 4096 bytes on every call, so the size and digest that Newer() computes match the body
// the host serves. Byte i is i * 131 modulo 251, which gives 0, 131, 11 and so on and repeats
// every 251 bytes. The length must stay within the catalogue's limits: the cases below refuse 1023
// and 67108865.
std::string Launcher() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    return bytes;
}

// A bare answer of that status.
Script BareAnswer(int status, const char* reason, std::string location = {}) {
    Script script;
    script.status = status;
    script.reason = reason;
    // Without a location the script keeps its default headers, so the 404 and 204 answers carry no
    // Location and the 302 ones do.
    if (!location.empty()) script.headers = {{"Location", std::move(location)}};
    return script;
}

// The address names no port, because a catalogue address with a port such as 8443 is refused. The
// test server's real port is supplied through connectTo instead.
std::string ReleaseUrl(const std::string& path = "/v2/Norvale.run") { return std::string("https://") + kHost + path; }

// Where a check's catalogue comes from: a scripted answer of the test host, or
// the Cloud's own route over what norvale-cloud publish-release stored.
enum class Source { Scripted, Cloud };

// What the client trusts a catalogue with: the key built in (none by default,
// as a client built without one) and its clock.
struct Trusting {
    std::string releaseKey;
    // Left empty by most worlds here and passed on as it is. The signature test fills it to hold
    // the client's clock at a chosen second, so that expiry can be tested without waiting.
    std::function<std::int64_t()> now;
};

// One complete setting for a check: the release host, optionally a Cloud, a client window and the
// checker under test. It starts with a valid newer release already in place, so a test changes
// just the thing it is about. The callbacks given to the host and the checker capture this object,
// so it has to stay at one address. The checker works on parts that the client owns and must not
// be used once the client is gone.
struct UpdateWorld {
    explicit UpdateWorld(Source source = Source::Scripted, Trusting trust = {})
        : host(test_support::TestCertificateAuthority::Shared()) {
        // Stays null for a scripted source. That null decides further down which origin the
        // checker asks for its catalogue, and PublishOnCloud may be called only when it is set.
        if (source == Source::Cloud) cloud = std::make_unique<server::testing::InProcessServer>();
        // The handler reads both scripts at each request, so a test may change them after
        // construction, up to the moment it starts the check. The prefix match leaves room for the
        // product query that some platforms add. Any other target gets the release body, whatever
        // its path.
        host.Handle([this](const SeenRequest& request) {
            if (request.target.starts_with("/api/application/version")) return catalogue;
            return release;
        });
        api.origin = host.Origin();
        api.caBundle = host.Origin().empty() ? "" : test_support::TestCertificateAuthority::Shared().CaFile().string();
        // Has to exist before the options are filled in, since they point at its registry and the
        // checker is built on its window, message boxes and drive host.
        client = std::make_unique<ClientUnderTest>(api, engine);
        UpdateOptions options;
        // With a Cloud, the catalogue comes from there and the downloads still come from the test
        // host. The host's request list then holds downloads alone, which later tests rely on.
        options.origin = cloud ? cloud->Origin() : host.Origin();
        options.hostSuffix = ".norvale.localhost";
        options.downloads = downloads.Path();
        // Looked up at each call, so a test can make the game appear to run simply by adding its
        // name to the set. The name must be spelt exactly as the checker asks for it.
        options.processRunning = [this](std::string_view name) { return running.contains(std::string(name)); };
        // Stands in for starting a process: the request is recorded and nothing runs. With
        // refuseStart set it throws before recording, so started stays empty as it would after a
        // real failure to launch.
        options.startDetached = [this](const platform::ChildSpec& spec) {
            if (refuseStart) throw std::runtime_error("no process");
            started.push_back(spec);
        };
        options.registry = &client->registry;
        options.connectTo = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(host.Port())};
        options.releaseKey = std::move(trust.releaseKey);
        options.now = std::move(trust.now);
        checker = new UpdateChecker(*client->window, client->boxes, *client->parts.host, options);
        // The default catalogue and the body set next agree with each other, so an untouched
        // scripted world offers an update that downloads correctly. In a Cloud world this
        // catalogue is not consulted: until PublishOnCloud runs, the check gets a 404.
        Publish(Newer());
        release.body = Launcher();
    }
    // The stop flag must be set before the client is released, because the drive state is reached
    // through it; otherwise a run waiting in WaitForStop could go on until its own 30 s limit.
    // Runs live on their own threads, so the destructor then processes events, for at most 10 s,
    // until as many runs have ended as were started.
    ~UpdateWorld() {
        if (client && client->parts.host->driveState) client->parts.host->driveState->Set(key::kStop, true);
        client.reset();
        Eventually([&] { return engine.Ended() >= static_cast<int>(engine.Starts().size()); }, 10s);
    }

    // A catalogue one build above the running client, with the size and digest taken from
    // Launcher(). The version and notes appear word for word in the question the tests expect, so
    // changing them here means changing those texts too. It is static so that a case can build a
    // variant without a world.
    static CatalogueJson Newer() {
        const std::string launcher = Launcher();
        return CatalogueJson{{"product", PlatformReleaseForm().product},
                             {"build", kBuildNumber + 1},
                             {"version", "1.1 Alpha 7.3"},
                             {"notes", "Corrections."},
                             {"size", launcher.size()},
                             {"sha256", Sha256Hex(launcher, HexCase::Lower)},
                             {"url", ReleaseUrl()}};
    }
    void Publish(const CatalogueJson& json) {
        // Starts from a fresh script, so a status or header left by an earlier BareAnswer does not
        // survive. This changes the scripted answer alone and has no effect on what a Cloud
        // serves.
        catalogue = Script{};
        catalogue.body = json.dump();
        catalogue.headers = {{"Content-Type", "application/json"}};
    }
    // Publishes that catalogue's release on the Cloud as an operator does;
    // the size and digest are the launcher file's. signing: publish-release's
    // --sign and --valid-days.
    void PublishOnCloud(const CatalogueJson& json, const std::vector<std::string>& signing = {}) {
        // The command reads the release from a file, and the catalogue's own size and sha256
        // fields are not passed on. A variant that changes those two fields would therefore make
        // no difference here.
        const std::filesystem::path file = publication.Path() / "QV-Update";
        test_support::WriteWholeFile(file, Launcher());
        // dump() would put quotation marks round a string, so strings are taken as they are and
        // other values are dumped. A build given as the number 12 or as the text "12" both become
        // the argument 12.
        const auto text = [](const CatalogueJson& value) {
            return value.is_string() ? value.get<std::string>() : value.dump();
        };
        std::vector<std::string> args{"publish-release",
                                      "--db",
                                      cloud->DatabaseFile().string(),
                                      "--file",
                                      file.string(),
                                      "--version",
                                      text(json["version"]),
                                      "--build",
                                      text(json["build"]),
                                      "--notes",
                                      text(json["notes"]),
                                      "--url",
                                      text(json["url"]),
                                      "--product",
                                      text(json["product"])};
        args.insert(args.end(), signing.begin(), signing.end());
        const auto result = server::testing::RunCloudCommand(args);
        // A failed ASSERT leaves just this function, not the calling test. Callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE so that they stop too, and the same goes for Check and
        // DriverWaiting.
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    // Runs one check to its end.
    void Check(bool manual) {
        // The check goes on after CheckUpdate returns, so events are processed until the checker
        // clears its flag. A check that never starts leaves the flag false and passes here at
        // once, so a test must also look at the boxes or requests to know that something happened.
        checker->CheckUpdate(manual);
        ASSERT_TRUE(Eventually([&] { return !checker->updateChecking; }, 60s));
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const auto& box : client->boxes.Shown()) texts.push_back(box.text);
        return texts;
    }
    // A folder that does not exist counts as empty. The existence test comes first because
    // is_empty throws on a missing path.
    bool DownloadsEmpty() const {
        return !std::filesystem::exists(downloads.Path()) || std::filesystem::is_empty(downloads.Path());
    }
    // A driver signed in by hand with an engine run waiting in "Attente".
    void DriverWaiting() {
        // The script must be queued before StartDrive, since a run takes the next queued script
        // when it starts. This one reports "Attente" and holds until the destructor or a test asks
        // it to stop.
        engine.Queue([](engine::DriveState& state) {
            state.Set(key::kPhase, std::string("Attente"));
            ScriptedEngine::WaitForStop(state);
        });
        client->window->driver = cloud::Session{std::string(64, 'c'), "conducteur07", "conducteur"};
        client->parts.host->StartDrive();
        // The run sets its phase on its own thread, so the helper returns only after the phase is
        // visible here. Without this wait a test could start its check before the driver is really
        // waiting.
        ASSERT_TRUE(Eventually([&] { return engine::S(client->parts.host->driveState, key::kPhase) == "Attente"; }));
    }

    // Declared first because members are built in declaration order and destroyed in reverse. The
    // variable is thus set before the host, the Cloud and the client exist, and stays set until
    // they are gone.
    test_support::ScopedEnvironment ca{"NORVALE_CA_BUNDLE",
                                       test_support::TestCertificateAuthority::Shared().CaFile().string()};
    TestHttpsServer host;
    std::unique_ptr<server::testing::InProcessServer> cloud;
    test_support::ScratchFolder publication{"publication"};
    Script catalogue;
    Script release;
    cloud::ApiSettings api;
    // Declared before the client, which is given a reference to it, so it outlives the client. The
    // destructor also reads its counters after releasing the client.
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
    test_support::ScratchFolder downloads{"mises-a-jour"};
    std::set<std::string> running;
    bool refuseStart = false;
    std::vector<platform::ChildSpec> started;
    UpdateChecker* checker = nullptr;
};

TEST(UpdateChecker, ReleaseUrlRules) {
    const std::string ext = PlatformReleaseForm().extension;
    std::string upper = ext;
    // The conversion to unsigned char is needed because toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The rules shown are https, no port other than 443, no user name, no fragment, and a path
    // ending in the platform's extension in either case, with a query allowed after it. The suffix
    // starts with a dot, so evilreleases.example fails, and so does releases.example, which has
    // nothing in front of the suffix.
    const struct {
        std::string url;
        bool safe;
    } cases[] = {
        {"https://r.releases.example/v/Norvale" + ext, true},
        {"https://r.releases.example:443/v/Norvale" + ext, true},
        {"https://R.RELEASES.EXAMPLE/v/Norvale" + upper + "?jeton=1", true},
        {"https://r.releases.example:8443/v/Norvale" + ext, false},
        {"https://r.releases.example/v/Norvale" + ext + "#x", false},
        {"https://moi@r.releases.example/v/Norvale" + ext, false},
        {"http://r.releases.example/v/Norvale" + ext, false},
        {"https://r.releases.example.evil/v/Norvale" + ext, false},
        {"https://evilreleases.example/v/Norvale" + ext, false},
        {"https://releases.example/v/Norvale" + ext, false},
        {"https://r.releases.example/v/Norvale.zip", false},
        {"https://r.releases.example/v/Norvale" + ext + "/", false},
        {"/v/Norvale" + ext, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeReleaseUrl(c.url, ".releases.example"), c.safe) << c.url;
}

// Kept in a static because a Qt message handler is a plain function pointer and cannot capture a
// local list.
std::vector<QString>& Warnings() {
    static std::vector<QString> warnings;
    return warnings;
}

void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Other message types are dropped while this handler is installed, so they cannot disturb the
    // count of warnings.
    if (type == QtWarningMsg) Warnings().push_back(text);
}

// A development or test client may name its own release hosts, but only a
// domain below the built-in one: anything else would let the environment
// choose where programs are downloaded from. The first value refused is said
// once on the warning output.
TEST(UpdateChecker, TheEnvironmentsReleaseHostSuffixIsTakenOnlyWhenItNarrowsTheBuiltInOne) {
    // Read with the variable unset, in a scope of its own so that the setting ends before the
    // cases begin. Every refused case is compared with this value.
    std::string builtIn;
    {
        test_support::ScopedEnvironment none{"NORVALE_RELEASE_HOST_SUFFIX", std::nullopt};
        builtIn = DefaultReleaseHostSuffix();
    }
    ASSERT_EQ(builtIn, ".releases.norvale.example") << "the cases are written for the default built-in suffix";
    // A value is taken when it starts with a dot, adds at least one non-empty label in front of
    // the built-in suffix and is all in lower case. So ".eu" before the suffix passes, while the
    // suffix alone, an empty label as in ".eu..", a trailing dot, a leading space or a slash do
    // not. ".com" has to stay the first refused value, because the warning checked at the end
    // quotes it.
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {".eu.releases.norvale.example", true},
        {".test.eu.releases.norvale.example", true},
        {".a-1.releases.norvale.example", true},
        {".com", false},
        {".example", false},
        {".norvale.example", false},
        {".releases.norvale.example", false},
        {"releases.norvale.example", false},
        {"x.releases.norvale.example", false},
        {".xreleases.norvale.example", false},
        {"..releases.norvale.example", false},
        {".eu..releases.norvale.example", false},
        {".EU.RELEASES.NORVALE.EXAMPLE", false},
        {".eu.Releases.Norvale.Example", false},
        {".EU.releases.norvale.example", false},
        {".eu.releases.norvale.example.", false},
        {".eu.releases.norvale.example.com", false},
        {" .eu.releases.norvale.example", false},
        {".eu/.releases.norvale.example", false},
        {".", false},
        {"", false},
    };
    Warnings().clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    for (const auto& c : cases) {
        test_support::ScopedEnvironment local{"NORVALE_RELEASE_HOST_SUFFIX", c.value};
        EXPECT_EQ(DefaultReleaseHostSuffix(), c.taken ? c.value : builtIn) << "'" << c.value << "'";
    }
    // Put back before the ASSERT below, which returns from the test when it fails and would
    // otherwise leave this handler installed for the tests that follow.
    qInstallMessageHandler(previous);
    ASSERT_EQ(Warnings().size(), 1u) << "said once, however many values are refused";
    EXPECT_EQ(Warnings().front(), QStringLiteral("NORVALE_RELEASE_HOST_SUFFIX ignoré : « .com » ne restreint pas le "
                                                 "suffixe intégré « .releases.norvale.example »."));
}

TEST(UpdateChecker, TheAutomaticCheckValueIsOffOnlyForZero) {
    UpdateWorld w;
    EXPECT_TRUE(w.checker->AutomaticUpdateCheck()) << "missing";
    // The value is written again and read back by the same checker, so a change takes effect
    // without a new one. An empty text and "non" both count as on: the text "0" is the one way
    // shown to switch the check off.
    for (const auto& [value, on] :
         std::vector<std::pair<std::string, bool>>{{"0", false}, {"1", true}, {"", true}, {"non", true}}) {
        w.client->registry.WriteString(platform::kClientKey, "NorvaleAutoCheck", value);
        EXPECT_EQ(w.checker->AutomaticUpdateCheck(), on) << value;
    }
}

// Every way a check ends before the question: what a manual check shows and
// that an automatic one shows nothing.
TEST(UpdateChecker, EachCatalogueRuleAndWhatEachCheckShows) {
    const std::string failed = "Mise à jour impossible : ";
    const std::string invalid = failed + "Catalogue de mise à jour invalide.";
    // Changes one field of a valid catalogue, so the expected refusal can come from that field
    // alone.
    const auto with = [](const char* field, CatalogueJson value) {
        CatalogueJson j = UpdateWorld::Newer();
        j[field] = std::move(value);
        return j;
    };
    struct Case {
        std::string name;
        std::function<void(UpdateWorld&)> set;
        std::string manual;  // the one box of a manual check
        std::string caption;
        Source source = Source::Scripted;
    };
    // The size cases sit just outside the accepted range: 1023 is one below 1024, and 67108865 is
    // one above 64 MiB. The digest cases fail for different reasons, one with 63 characters and
    // the other with 64 that are not hexadecimal digits. A build equal to or below the client's
    // own is not an error, so it gets the calmer text under its own caption.
    const std::vector<Case> cases = {
        {"not found", [](UpdateWorld& w) { w.catalogue = BareAnswer(404, "Not Found"); },
         failed + "Le serveur distant a retourné une erreur : (404).", "Norvale"},
        {"redirect", [](UpdateWorld& w) { w.catalogue = BareAnswer(302, "Found", "https://ailleurs/"); },
         failed + "Catalogue indisponible.", "Norvale"},
        {"204", [](UpdateWorld& w) { w.catalogue = BareAnswer(204, "No Content"); }, failed + "Catalogue indisponible.",
         "Norvale"},
        {"too long",
         [](UpdateWorld& w) {
             CatalogueJson j = UpdateWorld::Newer();
             j["notes"] = "";
             // Brings the body to exactly 16385 bytes, one more than 16 KiB. The notes are emptied
             // first so that the measured size already includes their quotation marks, and each
             // added letter then counts for one byte: a document of 300 bytes gets 16085 letters.
             j["notes"] = std::string(16385 - j.dump().size(), 'n');
             w.Publish(j);
         },
         failed + "Réponse de mise à jour trop volumineuse.", "Norvale"},
        {"product", [&](UpdateWorld& w) { w.Publish(with("product", "norvale-autre")); },
         failed + "Catalogue non reconnu.", "Norvale"},
        {"build text", [&](UpdateWorld& w) { w.Publish(with("build", "douze")); }, failed + "Version non valide.",
         "Norvale"},
        {"build fraction", [&](UpdateWorld& w) { w.Publish(with("build", 80000.5)); }, failed + "Version non valide.",
         "Norvale"},
        {"build negative", [&](UpdateWorld& w) { w.Publish(with("build", -1)); }, failed + "Version non valide.",
         "Norvale"},
        {"same build", [&](UpdateWorld& w) { w.Publish(with("build", kBuildNumber)); },
         "Aucune version plus récente publiée.", "Mises à jour"},
        {"size small", [&](UpdateWorld& w) { w.Publish(with("size", 1023)); }, invalid, "Norvale"},
        {"size large", [&](UpdateWorld& w) { w.Publish(with("size", 67108865)); }, invalid, "Norvale"},
        {"size text", [&](UpdateWorld& w) { w.Publish(with("size", "beaucoup")); }, invalid, "Norvale"},
        {"digest", [&](UpdateWorld& w) { w.Publish(with("sha256", std::string(63, 'a'))); }, invalid, "Norvale"},
        {"digest letters", [&](UpdateWorld& w) { w.Publish(with("sha256", std::string(64, 'g'))); }, invalid,
         "Norvale"},
        {"port", [&](UpdateWorld& w) { w.Publish(with("url", std::string("https://") + kHost + ":8443/a.run")); },
         invalid, "Norvale"},
        {"unencrypted", [&](UpdateWorld& w) { w.Publish(with("url", std::string("http://") + kHost + "/a.run")); },
         invalid, "Norvale"},
        {"other host", [&](UpdateWorld& w) { w.Publish(with("url", "https://ailleurs.localhost/a.run")); }, invalid,
         "Norvale"},
        {"relative", [&](UpdateWorld& w) { w.Publish(with("url", "/v2/Norvale.run")); }, invalid, "Norvale"},
        {"game running", [](UpdateWorld& w) { w.running.insert("Omsi"); },
         "Version 1.1 Alpha 7.3 disponible. Fermez OMSI et terminez votre service avant l’installation.", ""},
        // The same rules over the Cloud's route and what it stores.
        {"nothing published (Cloud)", [](UpdateWorld&) {}, failed + "Le serveur distant a retourné une erreur : (404).",
         "Norvale", Source::Cloud},
        {"same build (Cloud)", [&](UpdateWorld& w) { w.PublishOnCloud(with("build", kBuildNumber)); },
         "Aucune version plus récente publiée.", "Mises à jour", Source::Cloud},
        {"older build (Cloud)", [&](UpdateWorld& w) { w.PublishOnCloud(with("build", kBuildNumber - 1)); },
         "Aucune version plus récente publiée.", "Mises à jour", Source::Cloud},
        {"other host (Cloud)",
         [&](UpdateWorld& w) {
             // Uses the platform's own extension, so the host is what remains to be refused.
             w.PublishOnCloud(with("url", "https://ailleurs.localhost/a" + PlatformReleaseForm().extension));
         },
         invalid, "Norvale", Source::Cloud},
        {"game running (Cloud)",
         [](UpdateWorld& w) {
             w.PublishOnCloud(UpdateWorld::Newer());
             // A second process name, different from the "Omsi" of the scripted case, that must
             // hold back the installation in the same way.
             w.running.insert("openomsi");
         },
         "Version 1.1 Alpha 7.3 disponible. Fermez OMSI et terminez votre service avant l’installation.", "",
         Source::Cloud},
    };
    for (const Case& c : cases) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(c.name + (manual ? " (manual)" : " (automatic)"));
            // A new world for each run, so that boxes, registry values and files of one case
            // cannot reach the next.
            UpdateWorld w(c.source);
            ASSERT_NO_FATAL_FAILURE(c.set(w));
            ASSERT_NO_FATAL_FAILURE(w.Check(manual));
            const auto shown = w.client->boxes.Shown();
            if (manual) {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].text, c.manual);
                EXPECT_EQ(shown[0].caption, c.caption);
            } else {
                // The text after << is evaluated only when the expectation fails, which means the
                // list has an element, so reading shown[0] is valid there.
                EXPECT_TRUE(shown.empty()) << shown[0].text;
            }
            EXPECT_TRUE(w.DownloadsEmpty());
            EXPECT_FALSE(w.client->window->busy);
            EXPECT_TRUE(w.started.empty());
        }
    }
}

// After Yes, each download failure: its text for both kinds of check, and no
// download folder left.
TEST(UpdateChecker, EachDownloadFailureLeavesNothing) {
    const std::string failed = "Mise à jour impossible : ";
    const std::string launcher = Launcher();
    struct Case {
        std::string name;
        std::function<void(UpdateWorld&)> set;
        std::string text;
        Source source = Source::Scripted;
    };
    // The first three cases are refused from the answer itself: a redirect is not followed, and a
    // stated length of 4097 is not the 4096 of the catalogue. The next two send no length, so the
    // mismatch can only show up while the bytes arrive. The last kind has the right size and fails
    // on its digest.
    const std::vector<Case> cases = {
        {"redirect", [](UpdateWorld& w) { w.release = BareAnswer(302, "Found", ReleaseUrl("/b.run")); },
         "Taille de téléchargement incorrecte."},
        {"not found", [](UpdateWorld& w) { w.release = BareAnswer(404, "Not Found"); },
         "Taille de téléchargement incorrecte."},
        {"stated length", [&](UpdateWorld& w) { w.release.body = launcher + "x"; },
         "Taille de téléchargement incorrecte."},
        {"short",
         [&](UpdateWorld& w) {
             w.release.body = launcher.substr(1);
             // With a stated length of 4095 this would end as an incorrect size; leaving the
             // header out makes the check reach the count of bytes received.
             w.release.sendContentLength = false;
         },
         "Téléchargement incomplet."},
        {"long",
         [&](UpdateWorld& w) {
             w.release.body = launcher + "x";
             w.release.sendContentLength = false;
         },
         "Téléchargement trop volumineux."},
        {"other content",
         [&](UpdateWorld& w) {
             w.release.body = launcher;
             // Changes a single bit and keeps the length at 4096, so the size checks pass and the
             // digest has to catch it. Byte 100 goes from 48 to 49.
             w.release.body[100] ^= 1;
         },
         "Empreinte SHA-256 non conforme. Installation annulée."},
        // The size and digest the Cloud computed from the published file.
        {"other content (Cloud)",
         [&](UpdateWorld& w) {
             w.PublishOnCloud(UpdateWorld::Newer());
             w.release.body[100] ^= 1;
         },
         "Empreinte SHA-256 non conforme. Installation annulée.", Source::Cloud},
        {"short (Cloud)",
         [&](UpdateWorld& w) {
             w.PublishOnCloud(UpdateWorld::Newer());
             w.release.body.pop_back();
             w.release.sendContentLength = false;
         },
         "Téléchargement incomplet.", Source::Cloud},
    };
    for (const Case& c : cases) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(c.name + (manual ? " (manual)" : " (automatic)"));
            UpdateWorld w(c.source);
            ASSERT_NO_FATAL_FAILURE(c.set(w));
            // Queued before the check starts, because nobody is there to answer the question when
            // it appears.
            w.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
            ASSERT_NO_FATAL_FAILURE(w.Check(manual));
            const auto shown = w.client->boxes.Shown();
            // The question and then the failure, in both modes. An automatic check is silent about
            // catalogue errors, but once the user has said Yes it must report what went wrong.
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[0].text,
                      "Version 1.1 Alpha 7.3 disponible.\nCorrections.\n\nTélécharger, installer et redémarrer Norvale "
                      "? Les sessions seront fermées.");
            EXPECT_EQ(shown[0].caption, "Mises à jour");
            EXPECT_EQ(shown[0].icon, platform::BoxIcon::Question);
            EXPECT_EQ(shown[1].text, failed + c.text);
            EXPECT_EQ(shown[1].caption, "Norvale");
            EXPECT_TRUE(w.DownloadsEmpty());
            EXPECT_FALSE(w.client->window->busy);
            EXPECT_EQ(w.client->window->page, QStringLiteral("login"));
            EXPECT_TRUE(w.started.empty());
        }
    }
}

TEST(UpdateChecker, AServiceStartedDuringTheDownloadPostponesTheInstallation) {
    UpdateWorld w;
    ASSERT_NO_FATAL_FAILURE(w.DriverWaiting());
    // Runs between the end of the download and the installation. Moving the phase from "Attente"
    // to "Actif" at that point shows that the checker looks at the service again after the
    // download, not just before asking the question.
    w.checker->afterDownload = [&] {
        EXPECT_FALSE(w.DownloadsEmpty()) << "the download is there until the check ends";
        w.client->parts.host->driveState->Set(key::kPhase, std::string("Actif"));
    };
    w.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(w.Check(false));
    EXPECT_EQ(w.Boxes().back(), "Installation reportée. Terminez votre service et fermez OMSI.");
    EXPECT_TRUE(w.DownloadsEmpty());
    EXPECT_TRUE(w.started.empty());
    EXPECT_TRUE(w.client->window->driver) << "the driver stays signed in";
}

TEST(UpdateChecker, ApprovedUpdatesHandOverToTheDownloadedLauncher) {
    UpdateWorld w;
    // A digest written in lower case matches; the URL carries a query.
    CatalogueJson j = UpdateWorld::Newer();
    j["url"] = ReleaseUrl("/v2/Norvale" + std::string(PlatformReleaseForm().extension) + "?v=2");
    // A build given as digits in a text is accepted like a number, unlike the "douze" refused
    // earlier.
    j["build"] = std::to_string(kBuildNumber + 1);
    w.Publish(j);
    w.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(w.Check(true));
    ASSERT_EQ(w.started.size(), 1u) << w.Boxes().back();
    const platform::ChildSpec& spec = w.started[0];
    EXPECT_EQ(spec.arguments, std::vector<std::string>{"--mise-a-jour"});
    // The file on disk takes the platform's name, whatever the address calls it. The lines that
    // follow fix its place: a subfolder of the downloads folder with a name of 32 characters,
    // which is also the working folder of the new process.
    EXPECT_EQ(spec.program.filename(), PlatformReleaseForm().fileName);
    EXPECT_EQ(spec.workingFolder, spec.program.parent_path());
    EXPECT_EQ(spec.program.parent_path().parent_path(), w.downloads.Path());
    EXPECT_EQ(spec.program.parent_path().filename().string().size(), 32u);
    // Success is the one outcome where the download must remain, since the started process runs
    // from it. Both sides of the comparison are in upper case, while the catalogue gave the digest
    // in lower case.
    EXPECT_EQ(FileSha256(spec.program), Sha256Hex(Launcher(), HexCase::Upper)) << "the launcher stays for its run";
    EXPECT_EQ(w.Boxes().size(), 1u);
    EXPECT_FALSE(w.client->window->busy);
    // The catalogue asked for this platform's product.
    bool asked = false;
    for (const auto& r : w.host.Requests()) {
        // The Windows product is asked for without a query, and any other platform names its
        // product in one.
        asked = asked || r.target == "/api/application/version" +
                                         std::string(PlatformReleaseForm().product == "norvale-windows-x64"
                                                         ? ""
                                                         : "?product=" + PlatformReleaseForm().product);
    }
    EXPECT_TRUE(asked);

    // The same hand-over from the Cloud's catalogue, signed for a client with the key built in.
    test_support::ScratchFolder keys{"cles"};
    // The clock is left empty in this world. The keys folder is declared before it, because the
    // secret key file must exist when publish-release signs.
    UpdateWorld published(Source::Cloud, Trusting{test_support::DevelopmentReleasePublicKey(), {}});
    ASSERT_NO_FATAL_FAILURE(
        published.PublishOnCloud(j, {"--sign", test_support::DevelopmentReleaseSecretKey(keys.Path()).string()}));
    published.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(published.Check(false));
    ASSERT_EQ(published.started.size(), 1u) << published.Boxes().back();
    EXPECT_EQ(FileSha256(published.started[0].program), Sha256Hex(Launcher(), HexCase::Upper));
    // The size is tested first, so the element is read only when there is exactly one request.
    EXPECT_TRUE(published.host.Requests().size() == 1u &&
                published.host.Requests()[0].target ==
                    "/v2/Norvale" + std::string(PlatformReleaseForm().extension) + "?v=2")
        << "only the download goes to the release host";

    // A shell that starts nothing: its text, nothing left, the login page.
    UpdateWorld refused;
    // May be set after construction because the start callback reads the flag when it is called.
    // The download succeeds here, so this also shows that the file is removed when the hand-over
    // fails.
    refused.refuseStart = true;
    refused.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(refused.Check(false));
    EXPECT_EQ(refused.Boxes().back(), "Mise à jour impossible : Impossible de lancer la mise à jour.");
    EXPECT_TRUE(refused.DownloadsEmpty());
}

// With a key built in, the client offers only a catalogue entry the company
// signed with it, through the real route after publish-release: not one
// whose row was changed since, not one past its expiry, not one older than a
// build it has already accepted. Refused, it behaves as "no update" and a
// manual check says why. Without a key, it behaves as before.
TEST(UpdateChecker, WithAKeyBuiltInOnlyWhatTheCompanySignedIsOffered) {
    const std::string offered =
        "Version 1.1 Alpha 7.3 disponible.\nCorrections.\n\nTélécharger, installer et redémarrer Norvale ? Les "
        "sessions seront fermées.";
    test_support::ScratchFolder keys{"cles"};
    const std::string company = test_support::DevelopmentReleasePublicKey();
    const std::string secret = test_support::DevelopmentReleaseSecretKey(keys.Path()).string();
    // Makes a second, valid key pair in a folder of its own. An entry signed with it is well
    // formed and fails only because the client holds another public key.
    const auto other = server::testing::RunCloudCommand({"release-key", "new", (keys.Path() / "autre").string()});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    const std::string otherSecret = (keys.Path() / "autre" / "norvale-release.key").string();
    const std::int64_t day = 86400;
    // The build that Newer() publishes, used as the reference for the highest build accepted
    // before: next itself is still offered, while next + 1 makes the entry a replay.
    const std::int64_t next = kBuildNumber + 1;
    const std::string changed = "UPDATE versions_application SET ";
    struct Case {
        std::string name;
        std::vector<std::string> signing;      // publish-release's options
        std::string change;                    // the stored row, changed as whoever writes it would
        std::int64_t ahead = 0;                // seconds the client's clock is past the signing
        std::optional<std::int64_t> accepted;  // the highest build accepted before
        std::string manual;                    // the manual check's first box
        bool keyBuiltIn = true;
    };
    // Each change to the row comes after signing, so it must end as a bad signature. In "expiry
    // changed" the entry is signed for one day, the row is stretched to two and the clock stands
    // at two days: the stored date alone would let it through. The two expiry cases lie 120 s on
    // either side of the end of the grace period. The cases without a key show that neither a
    // foreign signature nor a higher remembered build matters then.
    const std::vector<Case> cases = {
        {"signed", {"--sign", secret}, "", 0, std::nullopt, offered},
        {"unsigned", {}, "", 0, std::nullopt, DistrustText(ReleaseDistrust::Unsigned)},
        {"another key", {"--sign", otherSecret}, "", 0, std::nullopt, DistrustText(ReleaseDistrust::BadSignature)},
        {"address changed",
         {"--sign", secret},
         changed + "url = '" + ReleaseUrl("/v3/Autre.run") + "'",
         0,
         std::nullopt,
         DistrustText(ReleaseDistrust::BadSignature)},
        {"digest changed",
         {"--sign", secret},
         changed + "sha256 = '" + std::string(64, 'a') + "'",
         0,
         std::nullopt,
         DistrustText(ReleaseDistrust::BadSignature)},
        {"size changed",
         {"--sign", secret},
         changed + "taille = taille + 1",
         0,
         std::nullopt,
         DistrustText(ReleaseDistrust::BadSignature)},
        {"build changed",
         {"--sign", secret},
         changed + "build = build + 1",
         0,
         std::nullopt,
         DistrustText(ReleaseDistrust::BadSignature)},
        {"expiry changed",
         {"--sign", secret, "--valid-days", "1"},
         changed + "expiration = expiration + 86400",
         2 * day,
         std::nullopt,
         DistrustText(ReleaseDistrust::BadSignature)},
        {"signature removed",
         {"--sign", secret},
         changed + "signature = ''",
         0,
         std::nullopt,
         DistrustText(ReleaseDistrust::Unsigned)},
        {"expired",
         {"--sign", secret, "--valid-days", "1"},
         "",
         day + kExpiryGrace + 120,
         std::nullopt,
         DistrustText(ReleaseDistrust::Expired)},
        {"within the grace",
         {"--sign", secret, "--valid-days", "1"},
         "",
         day + kExpiryGrace - 120,
         std::nullopt,
         offered},
        {"replayed", {"--sign", secret}, "", 0, next + 1, DistrustText(ReleaseDistrust::Replayed)},
        {"the build accepted before", {"--sign", secret}, "", 0, next, offered},
        {"no key built in, unsigned", {}, "", 0, std::nullopt, offered, false},
        {"no key built in, another key", {"--sign", otherSecret}, "", 0, next + 1, offered, false},
    };
    for (const Case& c : cases) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(c.name + (manual ? " (manual)" : " (automatic)"));
            // Taken before publishing, so the real signing happens slightly later than this. The
            // 120 s margin in the expiry cases absorbs that delay. The client's clock stays fixed
            // at this second plus the case's offset, however long the check takes.
            const std::int64_t signedAt = std::time(nullptr);
            UpdateWorld w(Source::Cloud, Trusting{c.keyBuiltIn ? company : "", [&] { return signedAt + c.ahead; }});
            ASSERT_NO_FATAL_FAILURE(w.PublishOnCloud(UpdateWorld::Newer(), c.signing));
            if (!c.change.empty()) {
                // The statement has no WHERE clause and touches every row, which is enough as this
                // Cloud holds one release. It has to be finished before the check reads the
                // catalogue.
                w.cloud->Server().Store().WriteAndWait([&](server::store::Connection& db) { db.Execute(c.change); });
            }
            if (c.accepted) {
                w.client->registry.WriteString(platform::kClientKey, kHighestSignedBuildName,
                                               std::to_string(*c.accepted));
            }
            ASSERT_NO_FATAL_FAILURE(w.Check(manual));  // the question, if any, is answered No
            const auto shown = w.client->boxes.Shown();
            // An offered update asks its question in both modes, so this branch does not look at
            // manual. A refusal is shown for a manual check and kept silent for an automatic one.
            if (c.manual == offered) {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].text, offered);
                if (c.keyBuiltIn) {
                    // The build is stored although the question was answered No, so accepting
                    // means that the entry passed verification, not that it was installed. The
                    // remembered value does not go down: with nothing stored before it becomes
                    // next.
                    EXPECT_EQ(w.client->registry.ReadString(platform::kClientKey, kHighestSignedBuildName),
                              std::to_string(std::max(next, c.accepted.value_or(0))))
                        << "the build is remembered once accepted";
                }
            } else if (manual) {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].text, c.manual);
                EXPECT_EQ(shown[0].caption, "Mises à jour");
            } else {
                EXPECT_TRUE(shown.empty()) << shown[0].text;
            }
            // Cases that stored a build beforehand are left out, since their value is there from
            // the start and says nothing about this check.
            if (c.manual != offered && c.keyBuiltIn && !c.accepted) {
                EXPECT_FALSE(w.client->registry.ReadString(platform::kClientKey, kHighestSignedBuildName))
                    << "a refused entry is not remembered";
            }
            // The catalogue came from the Cloud, so any request seen by this host would be a
            // download.
            EXPECT_TRUE(w.host.Requests().empty()) << "nothing is downloaded";
            EXPECT_TRUE(w.DownloadsEmpty());
            EXPECT_FALSE(w.client->window->busy);
        }
    }
}

TEST(UpdateChecker, DemonstrationModeAndABusyClientCheckNothing) {
    for (const bool demo : {true, false}) {
        UpdateWorld w;
        (demo ? w.client->window->demo : w.client->window->busy) = true;
        // A manual check, the kind that would normally show a box. The flag is read straight after
        // the call, without processing events, so the checker must refuse before it starts
        // anything.
        w.checker->CheckUpdate(true);
        EXPECT_FALSE(w.checker->updateChecking);
        EXPECT_TRUE(w.host.Requests().empty());
        EXPECT_TRUE(w.client->boxes.Shown().empty());
        w.client->window->busy = false;
    }
}

}  // namespace
}  // namespace norvale::client::testing
