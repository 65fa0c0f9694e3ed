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
    }
    ~TwoInstances() override {
        if (second) second->Stop();
    }

    // The same request sent at once to each instance, from two clients.
    std::pair<ct::HttpsClient::Answer, ct::HttpsClient::Answer> Together(const std::string& path, const Json& first,
                                                                         const std::string& firstToken,
                                                                         const Json& other, const std::string& otherToken) {
        std::promise<void> go;
        auto ready = go.get_future().share();
        auto a = std::async(std::launch::async, [&] {
            ready.wait();
            return server.Client().Post(path, first, firstToken);
        });
        auto b = std::async(std::launch::async, [&] {
            ready.wait();
            return second->Client().Post(path, other, otherToken);
        });
        go.set_value();
        return {a.get(), b.get()};
    }

    std::unique_ptr<ct::InProcessServer> second;
};

TEST_P(TwoInstances, OneVehicleTakenByTwoDriversOnTwoInstancesGoesToOne) {
    // Several rounds, so that the requests really meet in some of them.
    const std::vector<std::string> vehicles = {"101", "102", "103", "104", "105", "106"};
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(AddVehicle(vehicles[i], {kSharedBusFile}));
        ASSERT_NO_FATAL_FAILURE(AddCommon(vehicles[i], std::to_string(10 + i), kSharedBusFile));
    }
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        const auto& numero = vehicles[i];
        const std::string omsi = std::to_string(10 + i);
        const auto [a, b] = Together("/api/conducteur/service", StartBody(NewId(), omsi, kSharedBusFile, numero), driver,
                                     StartBody(NewId(), omsi, kSharedBusFile, numero), other);
        const std::multiset<long> statuses = {a.status, b.status};
        EXPECT_EQ(statuses, (std::multiset<long>{200, 409})) << numero << ": " << a.body << " / " << b.body;
        // The one who got it closes it, so both drivers are free for the next round.
        const auto& [winner, token] = a.status == 200 ? std::pair{a, driver} : std::pair{b, other};
        const auto end = Report(token, winner.json["service_id"].get<std::string>(), 1, 0.2, "Disponible");
        ASSERT_EQ(end.status, 200) << end.body;
    }
    EXPECT_EQ(CountServices(), static_cast<std::int64_t>(vehicles.size()));
}

TEST_P(TwoInstances, AStartResentToTheOtherInstanceOpensOneService) {
    ASSERT_NO_FATAL_FAILURE(AddVehicle("101", {kSharedBusFile}));
    ASSERT_NO_FATAL_FAILURE(AddCommon("101", "7", kSharedBusFile));
    const Json body = StartBody(NewId(), "7", kSharedBusFile, "101");
    const auto [a, b] = Together("/api/conducteur/service", body, driver, body, driver);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(a.json, b.json);
    EXPECT_EQ(CountServices(), 1);
}

TEST_P(TwoInstances, AFinalReportReplayedToTheOtherInstanceCountsOnce) {
    ASSERT_NO_FATAL_FAILURE(AddVehicle("101", {kSharedBusFile}, 1000));
    ASSERT_NO_FATAL_FAILURE(AddCommon("101", "7", kSharedBusFile));
    const std::string id = NewId();
    ASSERT_EQ(Start(driver, StartBody(id, "7", kSharedBusFile, "101")).status, 200);
    ASSERT_EQ(Report(driver, id, 1, 0.4, "En service").status, 200);
    const Json last{{"service_id", id}, {"seq", 2}, {"km_local", 0.75}, {"statut", "Disponible"}};
    const auto [a, b] = Together("/api/conducteur/telemetrie", last, driver, last, driver);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(a.json, b.json);
    EXPECT_DOUBLE_EQ(Counter("101"), 1000.75);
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

INSTANTIATE_TEST_SUITE_P(Stores, TwoInstances, ::testing::Values(StoreKind::Postgres), StoreName);

}  // namespace
}  // namespace norvale::server
