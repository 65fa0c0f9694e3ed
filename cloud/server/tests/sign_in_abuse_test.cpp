// Password guessing as an attacker runs it: from many addresses at once, and
// hard enough to fill the hashing threads. The owner keeps signing in and the
// drivers keep reporting.
#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "cloud/server/tests/driving_fixture.h"

namespace norvale::server {
namespace {

using ct::AccountKind;
using Millis = std::chrono::duration<double, std::milli>;

// Checks that sign-in stays usable for the owner, and reporting for the drivers, while others
// guess passwords. AbuseOptions builds the server settings for both fixtures: SignInFlood uses
// cheap hashes to test the throttle and the full queue, SignInFloodUnderLoad uses costly ones on a
// single thread to measure delays. ClientFrom gives each simulated machine its own address and
// Login sends its attempts. Two tests work with real threads, so they must release or join them in
// the order shown.
constexpr const char* kAbuseBus = "vehicles/man/lion.bus";

ct::InProcessOptions AbuseOptions(auth::HashCost cost, int hashThreads, std::size_t hashQueue) {
    ct::InProcessOptions o;
    o.hashCost = cost;
    o.hashThreads = hashThreads;
    o.hashQueue = hashQueue;
    // Five failures for one address on one identifier, 30 for an address in all, 15 minutes, and
    // 20 for an identifier over all addresses together.
    o.throttle = {5, 30, std::chrono::minutes(15), 20};
    return o;
}

// A client that connects from another loopback address: another machine.
ct::HttpsClient ClientFrom(const ct::InProcessServer& server, const std::string& address) {
    auto c = server.Client();
    c.BindLocalAddress(address);
    return c;
}

ct::HttpsClient::Answer Login(ct::HttpsClient& c, const std::string& identifiant, const std::string& password) {
    return c.Post("/api/login", Json{{"identifiant", identifiant}, {"mot_de_passe", password}});
}

class SignInFlood : public CloudTest {
protected:
    // The queue length of 32 is repeated in the loop that fills the queue below; change both
    // together.
    SignInFlood() : CloudTest(AbuseOptions(auth::HashCost::Minimal, 0, 32)) {}
};

TEST_F(SignInFlood, TheOwnerSignsInWhileStrangersGuessFromManyAddresses) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    auto home = ClientFrom(server, "127.0.0.2");
    // This success must come before the attack: it makes the address known for the account, and so
    // lets it in later when a new address is refused.
    ASSERT_EQ(Login(home, "conducteur1", "motdepasse-1").status, 200) << "the owner's usual address";

    // Ten machines guess until each is refused: 50 failures, past the
    // identifier's ceiling of 20.
    for (int m = 0; m < 10; ++m) {
        auto stranger = ClientFrom(server, "127.0.1." + std::to_string(m + 1));
        for (int i = 0; i < 5; ++i) {
            const auto a = Login(stranger, "conducteur1", "essai-" + std::to_string(i));
            // Four machines with five failures each reach the ceiling of 20, so the later ones may
            // meet a 429 before using up their own five guesses.
            ASSERT_TRUE(a.status == 401 || a.status == 429) << a.status << " " << a.body;
        }
        const auto refused = Login(stranger, "conducteur1", "motdepasse-1");
        EXPECT_EQ(refused.status, 429) << "machine " << m << " has used its guesses";
        EXPECT_EQ(refused.Erreur(), "Trop de tentatives de connexion. Réessayez dans quelques minutes.");
    }
    struct Case {
        const char* address;
        int status;
        const char* why;
    } cases[] = {
        {"127.0.0.2", 200, "the owner's address is still let in"},
        {"127.0.5.5", 429, "a new address waits while the identifier is under attack"},
    };
    for (const auto& c : cases) {
        auto from = ClientFrom(server, c.address);
        EXPECT_EQ(Login(from, "conducteur1", "motdepasse-1").status, c.status) << c.why;
    }
    server.AddAccount(AccountKind::Conducteur, "conducteur2", "motdepasse-2");
    // The address that was just refused for conducteur1 gets in with another account: the block is
    // on the identifier, not on the address.
    auto neighbour = ClientFrom(server, "127.0.5.5");
    EXPECT_EQ(Login(neighbour, "conducteur2", "motdepasse-2").status, 200) << "other accounts are untouched";
}

TEST_F(SignInFlood, AFullHashingQueueAnswersBusyAtOnceAndOtherRoutesGoOn) {
    // Signing in needs a hash, so the token must be obtained before the threads are held.
    const std::string token = SignIn(AccountKind::Conducteur, "conducteur1");
    auto& pool = server.Server().Ctx().hashing;
    // Every hashing thread held, and the queue filled, by jobs that wait.
    // Shared with the jobs, which may still be returning when the test ends.
    auto release = std::make_shared<std::latch>(1);
    // Counts the jobs that have started, which is how the test knows that every thread is taken.
    auto running = std::make_shared<std::atomic<int>>(0);
    const int threads = pool.Threads();
    for (int i = 0; i < threads; ++i) {
        ASSERT_TRUE(pool.Offer([release, running] {
            ++*running;
            release->wait();
        }));
    }
    while (running->load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above matters: a job not yet picked up would still take a place in the queue. With
    // all of them running, exactly 32 more fit and the next offer is refused.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(pool.Offer([release] { release->wait(); })) << i;
    ASSERT_FALSE(pool.Offer([] {}));

    // The three requests that check a password, and so need a hashing thread.
    struct Case {
        const char* name;
        std::function<ct::HttpsClient::Answer()> call;
    } cases[] = {{"sign-in", [&] { return Login(client, "conducteur1", "motdepasse-essai"); }},
                 {"password change",
                  [&] {
                      return client.Post(
                          "/api/me/mot-de-passe",
                          Json{{"ancien_mot_de_passe", "motdepasse-essai"}, {"nouveau_mot_de_passe", "autre-mdp-1"}},
                          token);
                  }},
                 {"profile", [&] {
                      return client.Post(
                          "/api/me/profil",
                          Json{{"identifiant", "conducteur1"}, {"nom_affiche", "Jean"}, {"mot_de_passe", "x"}}, token);
                  }}};
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        const auto a = c.call();
        EXPECT_EQ(a.status, 503) << c.name << ": " << a.body;
        EXPECT_EQ(a.Erreur(), "Trop de connexions en cours. Réessayez dans quelques instants.") << c.name;
        // The header is looked up with count() first because at() throws when it is absent; a
        // missing header then fails as a plain mismatch.
        EXPECT_EQ(a.headers.count("retry-after") ? a.headers.at("retry-after") : "", "2") << c.name;
        // The held jobs are released only further down, so a request that queued for a hash would
        // hang here instead of being answered.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.name << " waited";
    }
    EXPECT_EQ(client.Get("/api/parc", token).status, 200) << "reads do not wait for the hashing threads";

    // One count frees all the waiting jobs. The loop that follows lets the queue empty, so that
    // the last sign-in finds a place.
    release->count_down();
    while (pool.Waiting() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Login(client, "conducteur1", "motdepasse-essai").status, 200) << "signs in once the queue drains";
}

// The drivers' reports under a flood of wrong sign-ins at the real hashing
// cost: the hashes wait on their own threads, the reports do not wait behind them.
class SignInFloodUnderLoad : public DrivingTest {
protected:
    SignInFloodUnderLoad() : DrivingTest(AbuseOptions(auth::HashCost::Interactive, 1, 32)) {}

    // The 99th percentile of `n` consecutive reports of the open service.
    Millis ReportP99(const std::string& serviceId, std::int64_t& seq, double& km, int n) {
        std::vector<Millis> took;
        for (int i = 0; i < n; ++i) {
            const auto began = std::chrono::steady_clock::now();
            km += 0.1;
            const auto a = Report(driver, serviceId, ++seq, km, "En service");
            took.emplace_back(std::chrono::steady_clock::now() - began);
            // Not an ASSERT, which cannot be used in a function that returns a value.
            EXPECT_EQ(a.status, 200) << a.body;
        }
        std::sort(took.begin(), took.end());
        // With n = 100 the index is 99, the last one, so the result is the slowest report.
        return took[static_cast<std::size_t>(n * 99 / 100)];
    }
};

TEST_F(SignInFloodUnderLoad, ReportsKeepTheirPaceAndTheOwnerSignsIn) {
    AddVehicle("101", {kAbuseBus}, 1000);
    AddCommon("101", "7", kAbuseBus);
    const std::string serviceId = NewId();
    ASSERT_EQ(Start(driver, StartBody(serviceId, "7", kAbuseBus, "101")).status, 200);
    std::int64_t seq = 0;
    double km = 0;
    // The baseline is measured before any flood thread exists.
    const Millis quiet = ReportP99(serviceId, seq, km, 100);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> flood;
    for (int m = 0; m < 6; ++m) {
        // `m` is copied because the loop goes on changing it. Everything else is shared by
        // reference, so the threads must be joined before these locals go away.
        flood.emplace_back([&, m] {
            auto stranger = ClientFrom(server, "127.0.2." + std::to_string(m + 1));
            for (int i = 0; !stop; ++i) {
                const auto a = Login(stranger, "inconnu" + std::to_string(i % 7), "essai");
                if (a.status != 0) ++answered;
            }
        });
    }
    while (answered.load() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Measured only once twelve attempts have been answered, so that the flood is really under
    // way.
    const Millis flooded = ReportP99(serviceId, seq, km, 100);
    const auto owner =
        client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-essai"}});
    stop = true;
    // No ASSERT may stand between the start of the threads and this join: leaving early would
    // destroy joinable threads, which ends the whole program.
    for (auto& t : flood) t.join();

    EXPECT_EQ(owner.status, 200) << owner.body;
    // The bound follows the speed of the machine: a quiet p99 of 4 ms allows 5 * 4 + 100 = 120 ms.
    EXPECT_LT(flooded.count(), 5 * quiet.count() + 100)
        << "p99 quiet " << quiet.count() << " ms, under the flood " << flooded.count() << " ms";
}

}  // namespace
}  // namespace norvale::server
