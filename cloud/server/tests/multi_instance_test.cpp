// Two server instances on one PostgreSQL database, as behind a load balancer:
// what they race for is held by the database, not by either process.
#include <algorithm>
#include <future>
#include <memory>
#include <set>

#include "cloud/server/mail/outbox.h"
#include "cloud/server/tests/driving_fixture.h"

namespace norvale::server {
namespace {

constexpr const char* kSharedBusFile = "vehicles/man/lion.bus";

class TwoInstances : public DrivingTest {
protected:
    TwoInstances() {
        if (!postgres) return;  // skips in SetUp
        ct::InProcessOptions o;
        o.database = postgres->Url();
        o.clock = &clock;
        second = std::make_unique<ct::InProcessServer>(o);
        toSecond = std::make_unique<ct::HttpsClient>(second->Client());
        // Connections open and warm, so that the requests of a pair meet.
        EXPECT_EQ(toFirst.Get("/healthz").status, 200);
        EXPECT_EQ(toSecond->Get("/healthz").status, 200);
    }
    ~TwoInstances() override {
        if (second) second->Stop();
    }

    // The same request sent at once to each instance, from two clients.
    std::pair<ct::HttpsClient::Answer, ct::HttpsClient::Answer> Together(const std::string& path, const Json& first,
                                                                         const std::string& firstToken,
                                                                         const Json& other,
                                                                         const std::string& otherToken) {
        std::promise<void> go;
        auto ready = go.get_future().share();
        auto a = std::async(std::launch::async, [&] {
            ready.wait();
            return toFirst.Post(path, first, firstToken);
        });
        auto b = std::async(std::launch::async, [&] {
            ready.wait();
            return toSecond->Post(path, other, otherToken);
        });
        go.set_value();
        return {a.get(), b.get()};
    }

    // Vehicles 101, 102… each with its common association (OMSI 11, 12…).
    void AddVehicles(int n) {
        for (int i = 1; i <= n; ++i) {
            ASSERT_NO_FATAL_FAILURE(AddVehicle(std::to_string(100 + i), {kSharedBusFile}, 1000));
            ASSERT_NO_FATAL_FAILURE(AddCommon(std::to_string(100 + i), std::to_string(10 + i), kSharedBusFile));
        }
    }

    static constexpr int kRounds = 8;  // so that the requests of some pairs really meet
    std::unique_ptr<ct::InProcessServer> second;
    ct::HttpsClient toFirst = server.Client();
    std::unique_ptr<ct::HttpsClient> toSecond;
};

TEST_P(TwoInstances, OneVehicleTakenByTwoDriversOnTwoInstancesGoesToOne) {
    ASSERT_NO_FATAL_FAILURE(AddVehicles(kRounds));
    for (int i = 1; i <= kRounds; ++i) {
        const std::string numero = std::to_string(100 + i);
        const std::string omsi = std::to_string(10 + i);
        const auto [a, b] = Together("/api/conducteur/service", StartBody(NewId(), omsi, kSharedBusFile, numero),
                                     driver, StartBody(NewId(), omsi, kSharedBusFile, numero), other);
        const std::multiset<long> statuses = {a.status, b.status};
        ASSERT_EQ(statuses, (std::multiset<long>{200, 409})) << numero << ": " << a.body << " / " << b.body;
        // The one who got it ends it, so both drivers are free for the next round.
        const auto& [winner, token] = a.status == 200 ? std::pair{a, driver} : std::pair{b, other};
        const auto end = Report(token, winner.json["service_id"].get<std::string>(), 1, 0.2, "Disponible");
        ASSERT_EQ(end.status, 200) << end.body;
    }
    EXPECT_EQ(CountServices(), kRounds);
}

TEST_P(TwoInstances, AStartResentToTheOtherInstanceOpensOneService) {
    ASSERT_NO_FATAL_FAILURE(AddVehicles(kRounds));
    for (int i = 1; i <= kRounds; ++i) {
        const std::string id = NewId();
        const Json body = StartBody(id, std::to_string(10 + i), kSharedBusFile, std::to_string(100 + i));
        const auto [a, b] = Together("/api/conducteur/service", body, driver, body, driver);
        ASSERT_EQ(a.status, 200) << a.body;
        ASSERT_EQ(b.status, 200) << b.body;
        EXPECT_EQ(a.json, b.json);
        ASSERT_EQ(Report(driver, id, 1, 0.1, "Disponible").status, 200);
    }
    EXPECT_EQ(CountServices(), kRounds);
}

TEST_P(TwoInstances, AFinalReportReplayedToTheOtherInstanceCountsOnce) {
    ASSERT_NO_FATAL_FAILURE(AddVehicles(kRounds));
    for (int i = 1; i <= kRounds; ++i) {
        const std::string numero = std::to_string(100 + i);
        const std::string id = NewId();
        ASSERT_EQ(Start(driver, StartBody(id, std::to_string(10 + i), kSharedBusFile, numero)).status, 200);
        ASSERT_EQ(Report(driver, id, 1, 0.4, "En service").status, 200);
        const Json last{{"service_id", id}, {"seq", 2}, {"km_local", 0.75}, {"statut", "Disponible"}};
        const auto [a, b] = Together("/api/conducteur/telemetrie", last, driver, last, driver);
        ASSERT_EQ(a.status, 200) << a.body;
        ASSERT_EQ(b.status, 200) << b.body;
        EXPECT_EQ(a.json, b.json);
        EXPECT_DOUBLE_EQ(Counter(numero), 1000.75);
    }
}

TEST_P(TwoInstances, EachMailIsTakenByOneSenderOnly) {
    constexpr int kMails = 60;
    server.Server().Store().WriteAndWait([&](store::Connection& c) {
        for (int i = 0; i < kMails; ++i) {
            mail::Queue(c, {"dest" + std::to_string(i) + "@exemple.fr", "Objet", "Corps"}, 100, "", 1000000);
        }
    });
    // Two senders, one per instance, claiming small batches as fast as they can.
    auto sender = [this](store::Store& store) {
        std::vector<std::int64_t> taken;
        for (;;) {
            std::vector<mail::QueuedMail> claimed;
            store.WriteAndWait([&](store::Connection& c) { claimed = mail::Claim(c, 200, 3, 600); });
            if (claimed.empty()) return taken;
            for (const auto& m : claimed) taken.push_back(m.id);
            store.WriteAndWait([&](store::Connection& c) {
                for (const auto& m : claimed) mail::MarkSent(c, m.id, 200);
            });
        }
    };
    auto one = std::async(std::launch::async, sender, std::ref(server.Server().Store()));
    auto two = std::async(std::launch::async, sender, std::ref(second->Server().Store()));
    auto all = one.get();
    const auto fromTwo = two.get();
    all.insert(all.end(), fromTwo.begin(), fromTwo.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a mail taken twice";
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kMails));
    const auto mails = server.Mails();
    EXPECT_EQ(mails.size(), static_cast<std::size_t>(kMails));
    for (const auto& m : mails) EXPECT_TRUE(m.sentAt) << "mail " << m.id << " left unsent";
}

TEST_P(TwoInstances, SignInFailuresOnOneInstanceCountOnTheOther) {
    // The owner signed in from 127.0.0.1 through the first instance (the fixture).
    const auto login = [](ct::HttpsClient& c, const std::string& password) {
        return c.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", password}});
    };
    const auto from = [](ct::InProcessServer& s, const std::string& address) {
        auto c = s.Client();
        c.BindLocalAddress(address);
        return c;
    };
    // One guesser alternating between the instances meets the pair's limit of 5 once.
    auto onFirst = from(server, "127.0.3.1");
    auto onSecond = from(*second, "127.0.3.1");
    for (int i = 0; i < 5; ++i) {
        auto& c = i % 2 == 0 ? onFirst : onSecond;
        EXPECT_EQ(login(c, "essai-" + std::to_string(i)).status, 401) << i;
    }
    EXPECT_EQ(login(onFirst, "motdepasse-essai").status, 429);
    EXPECT_EQ(login(onSecond, "motdepasse-essai").status, 429);

    // Nine more machines, each with its 5 guesses spread over both: the
    // identifier's ceiling of 50 is reached across the instances.
    for (int m = 2; m <= 10; ++m) {
        const std::string address = "127.0.3." + std::to_string(m);
        auto a = from(server, address);
        auto b = from(*second, address);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(login(i % 2 == 0 ? a : b, "essai-" + std::to_string(i)).status, 401) << address << " " << i;
        }
    }
    struct Case {
        const char* address;
        bool onSecondInstance;
        int status;
        const char* why;
    } cases[] = {
        {"127.0.4.1", true, 429, "a new address waits while the identifier is under attack"},
        {"127.0.4.1", false, 429, "on either instance"},
        {"127.0.0.1", true, 200, "the owner's known address, learnt by the other instance"},
    };
    for (const auto& c : cases) {
        auto client = from(c.onSecondInstance ? *second : server, c.address);
        EXPECT_EQ(login(client, "motdepasse-essai").status, c.status) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoInstances, ::testing::Values(StoreKind::Postgres), StoreName);

// Two instances on machines whose clocks disagree by two minutes: both follow
// the database's clock, so they agree on the 30 s of a stranded service and
// on the idleness of a session.
class TwoClocks : public DrivingTest {
protected:
    TwoClocks() : DrivingTest(FollowingTheDatabase()) {
        if (!postgres) return;  // skips in SetUp
        auto o = FollowingTheDatabase();
        o.database = postgres->Url();
        o.clock = &ahead;
        second = std::make_unique<ct::InProcessServer>(o);
        toSecond = std::make_unique<ct::HttpsClient>(second->Client());
    }
    ~TwoClocks() override {
        if (second) second->Stop();
    }
    static ct::InProcessOptions FollowingTheDatabase() {
        ct::InProcessOptions o;
        o.tune = [](CloudServerOptions& s) {
            s.databaseClock = true;
            // Read once at start: time then moves only as the test moves the machines' clocks.
            s.databaseClockRefresh = std::chrono::hours(1);
        };
        o.sessionIdle = std::chrono::minutes(5);
        return o;
    }
    // Both machines' clocks run on together.
    void Advance(std::chrono::seconds d) {
        clock.Advance(d);
        ahead.Advance(d);
    }

    FakeClock ahead{FakeClock().Now() + std::chrono::minutes(2)};
    std::unique_ptr<ct::InProcessServer> second;
    ct::HttpsClient toFirst = server.Client();
    std::unique_ptr<ct::HttpsClient> toSecond;
};

TEST_P(TwoClocks, SkewedMachinesAgreeOnRecoveryAndSessionExpiry) {
    ASSERT_NO_FATAL_FAILURE(AddVehicle("101", {kSharedBusFile}, 1000));
    ASSERT_NO_FATAL_FAILURE(AddCommon("101", "11", kSharedBusFile));
    const std::string id = NewId();
    ASSERT_EQ(Start(driver, StartBody(id, "11", kSharedBusFile, "101")).status, 200);
    ASSERT_EQ(Report(driver, id, 1, 0.3, "En service").status, 200);

    const auto recoverable = [&](ct::HttpsClient& c) {
        const auto a = c.Get("/api/conducteur/recuperation", driver);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["services"].empty() ? -1 : a.json["services"][0]["recuperable"].get<int>();
    };
    // The second machine's clock is 2 minutes ahead: by it alone the service
    // would have been silent for 2 minutes, and every session idle past the limit soon.
    EXPECT_EQ(recoverable(toFirst), 0);
    EXPECT_EQ(recoverable(*toSecond), 0) << "the machine ahead follows the database";
    const auto early =
        toSecond->Post("/api/conducteur/recuperation", Json{{"service_id", id}, {"confirmer", true}}, driver);
    EXPECT_EQ(early.status, 409) << early.body;
    EXPECT_EQ(early.Erreur(), "Service encore actif : il se clôture après 30 s sans relevé.");

    Advance(std::chrono::seconds(31));
    EXPECT_EQ(recoverable(toFirst), 1);
    EXPECT_EQ(recoverable(*toSecond), 1);
    EXPECT_EQ(
        toSecond->Post("/api/conducteur/recuperation", Json{{"service_id", id}, {"confirmer", true}}, driver).status,
        200);

    // Sessions: used through the first, idle for the limit by the database on both.
    Advance(std::chrono::minutes(4));
    EXPECT_EQ(toSecond->Get("/api/me", other).status, 200) << "4 minutes idle, under the limit of 5";
    Advance(std::chrono::minutes(5) + std::chrono::seconds(61));
    EXPECT_EQ(toFirst.Get("/api/me", other).status, 401);
    EXPECT_EQ(toSecond->Get("/api/me", other).status, 401);
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoClocks, ::testing::Values(StoreKind::Postgres), StoreName);

}  // namespace
}  // namespace norvale::server
