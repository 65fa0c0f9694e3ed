// Discord notifications against a webhook on loopback: posted once the write
// is on disk, never failing or holding up the write, the webhook's address
// never shown or logged.
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/server/http/https_server.h"
#include "cloud/server/notify/discord_queue.h"
#include "cloud/server/tests/operations_fixture.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::server {
namespace {

using namespace std::chrono_literals;

// The secret part of the webhook's address: it must never leave the server.
constexpr const char* kSecret = "jeton-SECRET-du-webhook-4242";
// Ends with the same text as kSecret. The two must change together: the leak checks search for
// kSecret, so they would pass without proving anything if the address no longer held it.
constexpr const char* kPath = "/api/webhooks/4242/jeton-SECRET-du-webhook-4242";

// A Discord webhook: the service's own HTTPS server answering one path.
class DiscordSink {
public:
    // Accept answers 204, Fail answers 500, and Hang keeps the reply unsent so the posting side
    // has to give up by itself.
    enum class Mode { Accept, Fail, Hang };

    struct Post {
        Json body;
        std::string contentType;
        // Stays -1 when no probe is set, so a real count of 0 (a post that arrived before its row
        // was visible) can be told from "not measured".
        std::int64_t reportsWhenReceived = -1;  // from `onReceive`
    };

    // The route is registered before the server is built from the router. The handler captures
    // `this`, so a sink must stay at one address for as long as its server runs.
    explicit DiscordSink(Mode mode) : mode_(mode) {
        router_.Post(kPath, [this](const http::Request& q, const http::Reply& reply) { Receive(q, reply); });
        http::ServerSettings s;
        s.certFile = test_support::TestCertificateAuthority::Shared().CertFile();
        s.keyFile = test_support::TestCertificateAuthority::Shared().KeyFile();
        s.ioThreads = 1;
        // Two threads are enough even for four held posts, because in Hang mode Receive stores the
        // reply and returns instead of blocking its thread.
        s.handlerThreads = 2;
        server_ = std::make_unique<http::HttpsServer>(s, router_);
        server_->Start();
    }

    // Held replies are dropped first, and the inner scope releases the mutex before Stop, so a
    // request still waiting to enter Receive can take the lock and finish.
    ~DiscordSink() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        server_->Stop(100ms);
    }

    // The port is read from the running server, so the address is known only after construction.
    // kPath brings its own leading slash.
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(server_->Port()) + kPath; }
    void SetMode(Mode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }
    // Runs as each post arrives, before it is answered.
    void OnReceive(std::function<std::int64_t()> probe) {
        std::lock_guard lock(mutex_);
        probe_ = std::move(probe);
    }
    // Returns a copy taken under the lock, so a test can walk the list while further posts arrive
    // on the server's threads.
    std::vector<Post> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    // The post is recorded before it is answered, so a write reported as "envoyée" already has its
    // entry in Posts(). The mutex is held throughout, probe included: a probe that called Posts()
    // or SetMode() would lock the same non-recursive mutex twice.
    void Receive(const http::Request& q, const http::Reply& reply) {
        std::lock_guard lock(mutex_);
        // Parsing runs with exceptions off: a body that is not JSON is stored as a discarded value
        // instead of throwing in the handler.
        posts_.push_back({Json::parse(q.body, nullptr, false), q.contentType, probe_ ? probe_() : -1});
        switch (mode_) {
            case Mode::Accept: {
                http::Response done;
                done.status = 204;
                reply(std::move(done));
                break;
            }
            case Mode::Fail:
                reply(http::Response::Error(500, "Panne"));
                break;
            case Mode::Hang:
                // Keeping a copy of the reply leaves the request open until the client gives up or
                // the destructor clears the list.
                held_.push_back(reply);
                break;
        }
    }

    std::mutex mutex_;
    Mode mode_;
    std::function<std::int64_t()> probe_;
    std::vector<Post> posts_;
    std::vector<http::Reply> held_;
    http::Router router_;
    // Declared last, so it is destroyed first, while the router, the mutex and the lists its
    // handlers use still exist.
    std::unique_ptr<http::HttpsServer> server_;
};

// The sink comes first, so the server can be told its address.
struct SinkFirst {
    explicit SinkFirst(DiscordSink::Mode mode) : sink(mode) {}
    DiscordSink sink;
};

// Gives the server under test the webhook address and the test authority's CA file, which it needs
// to accept the sink's certificate. Callers add a clock, a database or a sweep interval to the
// result.
ct::InProcessOptions Towards(const std::string& url) {
    ct::InProcessOptions o;
    notify::DiscordSettings d;
    d.webhookUrl = url;
    d.caFile = test_support::TestCertificateAuthority::Shared().CaFile();
    o.discord = d;
    return o;
}

// Bases are built in the order listed here, whatever the order of the initialiser list, so the
// sink already listens when OperationsTest needs its address. Destruction runs the other way: the
// server goes before the webhook it posts to.
class Discord : protected SinkFirst, public OperationsTest {
protected:
    explicit Discord(DiscordSink::Mode mode = DiscordSink::Mode::Accept)
        : SinkFirst(mode), OperationsTest(Towards(sink.Url())) {
        // The mileage matters to the last step of the announcement test, where 48700 km is
        // compared with a target of 48000 km.
        AddVehicle("104", {}, 48700);
        AddVehicle("105");
    }

    // Every answer a test saw, to look for the webhook's address in.
    ct::HttpsClient::Answer Keep(ct::HttpsClient::Answer a) {
        seen.push_back(a.body);
        // Headers are kept as "name: value" text, so an address leaked in a header is found by the
        // same search as one in a body.
        for (const auto& [name, value] : a.headers) seen.push_back(name + ": " + value);
        return a;
    }

    std::vector<std::string> seen;
};

TEST_F(Discord, EachAnnouncedWriteIsPostedOnceItIsOnDisk) {
    // Set before the first write. The probe runs while the post is being received, so it shows
    // what the database held at that moment rather than after the answer.
    sink.OnReceive([this] { return Count("signalements"); });
    std::int64_t ticket = 0;
    std::int64_t visit = 0;
    // Drawn once and used by the first two steps, which makes the second a repeat of the same
    // report. A new identifier there would create and announce a second one.
    const std::string request = NewId();
    // The steps depend on their order: processing needs the ticket of the first report, the exit
    // needs the visit opened by the entry, and the last alert needs the item added just before it.
    // The lambdas capture by reference, so they read those values when they run, not when the
    // table is built.
    struct Step {
        const char* name;
        std::function<ct::HttpsClient::Answer()> write;
        const char* posted;  // a piece of the message, or nullptr: nothing posted
    } steps[] = {
        {"a fault report",
         [&] {
             auto a = client.Post(
                 "/api/signalements",
                 ReportBody("104", request, "Porte avant @everyone", {"Freinage", "Portes voyageurs"}, "Critique"),
                 driver);
             ticket = a.json.value("id", std::int64_t{0});
             return a;
         },
         "Signalement de panne : bus 104 (Modèle 104), gravité Critique.\nAnomalies : Freinage, Portes voyageurs\n"
         "Description : Porte avant @everyone\nConducteur : Compte conducteur1"},
        {"the same report sent again",
         [&] {
             return client.Post(
                 "/api/signalements",
                 ReportBody("104", request, "Porte avant @everyone", {"Freinage", "Portes voyageurs"}, "Critique"),
                 driver);
         },
         nullptr},
        {"its processing",
         [&] {
             return client.Post(
                 "/api/admin/signalements/traiter",
                 Json{{"ticket_id", std::to_string(ticket)}, {"statut", "En cours"}, {"commentaire", ""}}, admin);
         },
         "Signalement du bus 104 (Critique) : « Nouveau » → « En cours »."},
        {"a workshop entry",
         [&] {
             return client.Post("/api/admin/atelier/entree", Json{{"numero", "104"}, {"motif", "Porte avant"}}, admin);
         },
         "Atelier : entrée du bus 104 (Modèle 104).\nMotif : Porte avant\nResponsable : Compte admin"},
        {"its exit",
         [&] {
             // The visit's number is not taken from the entry's answer but read from the workshop
             // list, whose first passage is the one just opened.
             visit = client.Get("/api/admin/atelier", admin).json["passages"][0]["id"];
             return client.Post("/api/admin/atelier/sortie",
                                Json{{"passage_id", std::to_string(visit)}, {"commentaire", "Porte réglée"}}, admin);
         },
         "Atelier : sortie du bus 104 (Modèle 104), état « Disponible »."},
        {"a logbook operation",
         [&] {
             return client.Post("/api/admin/carnet/operation",
                                Json{{"numero", "104"}, {"type_operation", "Controle"}, {"description", "Porte"}},
                                admin);
         },
         nullptr},
        {"alerts while nothing is due",
         [&] { return client.Post("/api/admin/carnet/alertes-discord", Json::object(), admin); }, nullptr},
        {"alerts once a due item is passed",
         [&] {
             // With no target date, only the mileage counts: 48700 is 700 km past 48000, so the
             // alert that was silent one step earlier now has something to say. EXPECT is used
             // because a fatal ASSERT cannot be placed in a lambda that returns a value.
             EXPECT_EQ(client
                           .Post("/api/admin/carnet/echeance",
                                 Json{{"numero", "104"},
                                      {"km_cible", 48000},
                                      {"date_cible", nullptr},
                                      {"commentaire", "Révision"}},
                                 admin)
                           .status,
                       200);
             return client.Post("/api/admin/carnet/alertes-discord", Json::object(), admin);
         },
         "Alertes entretien :\n• Bus 104 (Modèle 104) : 48700 km pour une cible de 48000 km — Révision"},
    };
    // Number of posts expected so far. It grows only on announced steps: five of the eight, so it
    // ends at 5.
    std::size_t posts = 0;
    for (const auto& s : steps) {
        const auto a = Keep(s.write());
        ASSERT_EQ(a.status, 200) << s.name << ": " << a.body;
        // A silent step must leave the field out altogether, not report a failure, and must leave
        // the sink's count where it was.
        if (!s.posted) {
            EXPECT_FALSE(a.json.contains("notification_discord")) << s.name << ": nothing was attempted";
            EXPECT_EQ(sink.Posts().size(), posts) << s.name;
            continue;
        }
        EXPECT_EQ(a.json["notification_discord"], "envoyée") << s.name;
        const auto received = sink.Posts();
        // The count rises by exactly one per announced step, which also makes back() this step's
        // message. After the repeated report, for example, processing takes it from 1 to 2.
        ASSERT_EQ(received.size(), ++posts) << s.name;
        const auto& post = received.back();
        EXPECT_EQ(post.contentType, "application/json") << s.name;
        const std::string content = post.body.value("content", "");
        // Only the start is compared, so text following the expected piece is accepted.
        EXPECT_TRUE(content.starts_with(s.posted)) << s.name << ": " << content;
        // An empty parse list tells Discord to turn no text into a mention. The "@everyone" typed
        // in the description is therefore shown but notifies nobody.
        EXPECT_EQ(post.body["allowed_mentions"]["parse"], Json::array()) << s.name;
    }
    EXPECT_EQ(sink.Posts()[0].reportsWhenReceived, 1) << "the report was committed before its post left";
    EXPECT_EQ(client.Post("/api/admin/carnet/alertes-discord", Json::object(), driver).status, 403);

    // The webhook's address reaches Discord only: no answer and no stored row holds it.
    for (const auto& text : seen) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    // The server is stopped first so that the files are read once nothing writes to them any more.
    server.Stop();
    // SQLite can keep recent pages in the "-wal" file beside the database, so both are searched.
    // That file may be gone after a clean stop, hence the test on `bytes`.
    for (const char* suffix : {"", "-wal"}) {
        const auto bytes = test_support::ReadWholeFile(server.DatabaseFile().string() + suffix);
        if (bytes) {
            EXPECT_EQ(bytes->find(kSecret), std::string::npos) << suffix;
        }
    }
}

class DiscordDown : public Discord {
protected:
    DiscordDown() : Discord(DiscordSink::Mode::Fail) {}
};

TEST_F(DiscordDown, AFailedPostLeavesTheWriteDone) {
    const auto a = client.Post("/api/signalements", ReportBody("104", NewId()), driver);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["message"], "Signalement enregistré pour le véhicule 104.");
    EXPECT_EQ(a.json["notification_discord"], "échec de l’envoi");
    // One post only: when the answer is given, the refused message has not been tried a second
    // time.
    EXPECT_EQ(sink.Posts().size(), 1u);
    EXPECT_EQ(Count("signalements"), 1);
}

class DiscordHanging : public Discord {
protected:
    DiscordHanging() : Discord(DiscordSink::Mode::Hang) {}
};

TEST_F(DiscordHanging, ASilentWebhookDelaysNoAnswerBeyondItsBound) {
    // Writes that announce themselves, at once from several drivers: each is
    // answered once its own bound (3 s) has passed, with the write kept; and
    // a write that announces nothing is not held up meanwhile.
    std::vector<std::string> drivers;
    // Four separate accounts, "attente0" to "attente3", so each report comes from its own driver.
    for (int i = 0; i < 4; ++i) drivers.push_back(SignIn(ct::AccountKind::Conducteur, "attente" + std::to_string(i)));
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<ct::HttpsClient::Answer>> answers;
    for (const auto& token : drivers) {
        // std::launch::async forces a thread per report. A deferred task would start only at
        // get(), and the four posts would never be pending together.
        answers.push_back(std::async(std::launch::async, [this, token] {
            auto own = server.Client();
            return own.Post("/api/signalements", ReportBody("105", NewId()), token);
        }));
    }
    ASSERT_TRUE(test_support::WaitUntil([&] { return sink.Posts().size() == drivers.size(); }));
    // Every post is pending now: a write that announces nothing goes through at once.
    const auto quickStart = std::chrono::steady_clock::now();
    const auto quick =
        client.Post("/api/admin/carnet/operation",
                    Json{{"numero", "105"}, {"type_operation", "Autre"}, {"description", "Pendant"}}, admin);
    EXPECT_EQ(quick.status, 200);
    // 1500 ms is half of the 3 s bound: a write queued behind a pending post would go well past
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - quickStart, 1500ms) << "the writer never waits for Discord";
    // A zero wait only polls. All four being unfinished here proves that the quick write was
    // answered during the wait, not after it.
    for (auto& f : answers) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "still waiting for Discord";

    for (auto& f : answers) {
        const auto a = f.get();
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json["notification_discord"], "échec de l’envoi");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower limit leaves half a second of margin under the 3 s bound. The upper one shows that
    // the waits overlap: four bounds served in turn would take 12 s.
    EXPECT_GE(took, 2500ms) << "each post was given its time";
    EXPECT_LT(took, 6s) << "far inside the client's 10 s";
    EXPECT_EQ(Count("signalements"), 4);
}

// Two instances on one PostgreSQL database posting to one webhook, each also
// looking every few milliseconds for messages a lost instance left behind.
class DiscordTwoInstances : protected SinkFirst, public OperationsTest {
protected:
    DiscordTwoInstances() : SinkFirst(DiscordSink::Mode::Accept), OperationsTest(Sweeping(sink.Url())) {
        // Without a PostgreSQL database `second` stays null, which is why the destructor tests it.
        if (!postgres) return;  // skips in SetUp
        auto o = Sweeping(sink.Url());
        o.database = postgres->Url();
        // Both instances read the same test clock, so one Advance ends a lease for both of them.
        o.clock = &clock;
        second = std::make_unique<ct::InProcessServer>(o);
        AddVehicle("104");
    }
    ~DiscordTwoInstances() override {
        // Stopped here, while the clock, the database and the sink held by the bases still exist.
        if (second) second->Stop();
    }
    // Static because it is called to build a base class, before the object itself exists.
    static ct::InProcessOptions Sweeping(const std::string& url) {
        auto o = Towards(url);
        o.discord->sweepInterval = 20ms;
        return o;
    }
    std::vector<std::string> Contents() {
        std::vector<std::string> out;
        for (const auto& p : sink.Posts()) out.push_back(p.body.value("content", ""));
        return out;
    }
    std::unique_ptr<ct::InProcessServer> second;
};

TEST_P(DiscordTwoInstances, EachMessageIsPostedOnceAndALostInstancesAfterItsLease) {
    // Even numbers go to the first instance and odd ones to the second, four each. Keep this at
    // ten or below: the text comparison further down keeps a single digit.
    constexpr int kReports = 8;
    std::vector<std::future<ct::HttpsClient::Answer>> answers;
    for (int i = 0; i < kReports; ++i) {
        answers.push_back(std::async(std::launch::async, [this, i] {
            auto c = (i % 2 == 0 ? server : *second).Client();
            return c.Post("/api/signalements", ReportBody("104", NewId(), "Panne numéro " + std::to_string(i)), driver);
        }));
    }
    for (auto& f : answers) {
        const auto a = f.get();
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json["notification_discord"], "envoyée");
    }
    // At one sweep every 20 ms this is about fifteen rounds per instance, time enough for a second
    // posting of the same message to show up.
    std::this_thread::sleep_for(300ms);  // many rounds of both sweepers
    auto contents = Contents();
    ASSERT_EQ(contents.size(), static_cast<std::size_t>(kReports));
    std::set<std::string> distinct;
    for (const auto& text : contents) {
        const auto at = text.find("Panne numéro ");
        ASSERT_NE(at, std::string::npos) << text;
        // "Panne numéro " is 14 bytes in UTF-8, as the é takes two, so 15 bytes end just after the
        // digit. A report numbered 10 would be cut to the same text as number 1.
        distinct.insert(text.substr(at, 15));
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kReports)) << "a message posted twice";

    // A message an instance committed and then died holding: nobody posts it
    // while its lease runs, then one of the two does, once.
    server.Server().Store().WriteAndWait(
        [&](store::Connection& c) { notify::QueueDiscord(c, "Message d’une instance perdue", clock.UnixSeconds()); });
    // About ten sweeps pass in real time, but the lease is measured on the test clock, which has
    // not been advanced yet.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.Posts().size(), static_cast<std::size_t>(kReports)) << "posted while its lease ran";
    // One second past the lease, so the result does not hang on whether its last second still
    // counts as held.
    clock.Advance(std::chrono::seconds(notify::kDiscordLeaseSeconds + 1));
    ASSERT_TRUE(test_support::WaitUntil([&] { return sink.Posts().size() > kReports; }));
    // The first posting has been seen. This pause leaves the other instance time to post the same
    // message again, which the exact count below would catch.
    std::this_thread::sleep_for(300ms);
    contents = Contents();
    ASSERT_EQ(contents.size(), static_cast<std::size_t>(kReports + 1)) << "posted more than once";
    EXPECT_EQ(contents.back(), "Message d’une instance perdue");
    // Starts at -1 and falls back to -1 when the query gives no value, so a missing result can
    // never pass for "nothing pending".
    std::int64_t pending = -1;
    // The sink records a post before answering it, so the row can be marked as sent only later.
    // This waits for that, over the eight reports and the lost message alike.
    ASSERT_TRUE(test_support::WaitUntil([&] {
        server.Server().Store().Read([&](store::Connection& c) {
            pending = c.QueryInt("SELECT count(*) FROM messages_discord WHERE etat <> 'envoye'").value_or(-1);
        });
        return pending == 0;
    })) << pending
        << " messages not recorded as sent";
}

INSTANTIATE_TEST_SUITE_P(Stores, DiscordTwoInstances, ::testing::Values(StoreKind::Postgres), StoreName);

TEST(DiscordUnreachable, AClosedPortFailsAtOnce) {
    // A port nobody listens on: bound, then released.
    std::string url;
    {
        DiscordSink gone(DiscordSink::Mode::Accept);
        // The address is copied out before the closing brace destroys the sink and frees its port.
        url = gone.Url();
    }
    FakeClock clock;
    auto options = Towards(url);
    options.clock = &clock;
    ct::InProcessServer server(options);
    auto client = server.Client();
    const auto admin =
        client.SignIn(server.AddAccount(ct::AccountKind::Administrateur, "admin").identifiant, "motdepasse-essai");
    ASSERT_EQ(client
                  .Post("/api/admin/parc/ajouter",
                        Json{{"numero", "104"},
                             {"modele", "Citaro"},
                             {"categorie", "standards"},
                             {"statut", "Disponible"},
                             {"prochain_entretien", 1000},
                             {"kilometrage_total", 10}},
                        admin)
                  .status,
              200);
    // The workshop entry must succeed although the connection is refused. Only the notification
    // field tells of the failure.
    const auto a = client.Post("/api/admin/atelier/entree", Json{{"numero", "104"}, {"motif", "Contrôle"}}, admin);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["notification_discord"], "échec de l’envoi");
}

TEST(DiscordProcess, TheWebhookComesFromTheEnvironmentAndNeverReachesTheLog) {
    test_support::ScratchFolder dir;
    const auto db = (dir.Path() / "cloud.db").string();
    ASSERT_EQ(ct::RunCloudCommand({"init", "--db", db}).exitCode, 0);
    for (const auto& [role, id] :
         std::vector<std::pair<std::string, std::string>>{{"administrateur", "chef"}, {"conducteur", "jean"}}) {
        // The password is passed apart from the arguments and ends with a newline. The sign-ins
        // below rebuild it as "motdepasse-" plus the identifier.
        const auto made = ct::RunCloudCommand(
            {"create-account", "--db", db, "--role", role, "--identifiant", id, "--nom", "Nom " + id},
            "motdepasse-" + id + "\n");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // Starts by failing, so that the server has a reason to write about the webhook in its log.
    DiscordSink sink(DiscordSink::Mode::Fail);
    const std::string ca = test_support::TestCertificateAuthority::Shared().CaFile().string();

    // A webhook that is not https is refused without being repeated.
    const auto refused =
        ct::RunCloudCommand({"serve", "--db", db, "--listen", "127.0.0.1:0", "--cert", "c.pem", "--key", "k.pem"}, "",
                            {{"NORVALE_CLOUD_DISCORD_WEBHOOK", std::string("http://127.0.0.1/") + kSecret}});
    // c.pem and k.pem are not created here. Requiring the variable's name in the message makes
    // sure the refusal is about the webhook and not about those files.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("NORVALE_CLOUD_DISCORD_WEBHOOK"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(kSecret), std::string::npos) << refused.err;

    // The CA is given as well because the sink's certificate comes from the test authority. The
    // failure expected in the log is an HTTP 500, which needs a completed TLS connection.
    ct::ServerProcess cloud(ct::ServerProcessOptions{
        db, {}, {{"NORVALE_CLOUD_DISCORD_WEBHOOK", sink.Url()}, {"NORVALE_CLOUD_DISCORD_CA", ca}}});
    auto client = cloud.Client();
    const auto chef = client.SignIn("chef", "motdepasse-chef");
    const auto jean = client.SignIn("jean", "motdepasse-jean");
    ASSERT_EQ(client
                  .Post("/api/admin/parc/ajouter",
                        Json{{"numero", "104"},
                             {"modele", "Citaro"},
                             {"categorie", "standards"},
                             {"statut", "Disponible"},
                             {"prochain_entretien", 1000},
                             {"kilometrage_total", 10}},
                        chef)
                  .status,
              200);
    const auto failed = client.Post("/api/signalements",
                                    Json{{"numero", "104"},
                                         {"gravite", "Mineure"},
                                         {"categories", {"Autre"}},
                                         {"commentaire", ""},
                                         {"requete_id", Guid::New().Hyphenated()}},
                                    jean);
    EXPECT_EQ(failed.json["notification_discord"], "échec de l’envoi") << failed.body;
    // Changed while the server process keeps running: one failed post must not stop the next
    // message from being sent.
    sink.SetMode(DiscordSink::Mode::Accept);
    const auto sent = client.Post("/api/admin/atelier/entree", Json{{"numero", "104"}, {"motif", "Contrôle"}}, chef);
    EXPECT_EQ(sent.json["notification_discord"], "envoyée") << sent.body;
    // One post for the report and one for the workshop entry, so the failed report has not been
    // posted again by now.
    EXPECT_EQ(sink.Posts().size(), 2u);
    for (const auto& a : {failed, sent}) EXPECT_EQ(a.body.find(kSecret), std::string::npos);

    // The process is ended before its error output is read, so the log holds everything up to the
    // shutdown.
    EXPECT_EQ(cloud.Terminate(), 0);
    const auto log = cloud.Stderr();
    EXPECT_NE(log.find("notification Discord non envoyée : HTTP 500"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
    // The path is searched for as well as the secret, so a log line that hides only the last part
    // of the address still fails.
    EXPECT_EQ(log.find("/api/webhooks"), std::string::npos) << log;
}

}  // namespace
}  // namespace norvale::server
