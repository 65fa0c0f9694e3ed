/*
 * Checks the sign-in throttle, which counts failures in a database, then the password hashing and
 * token helpers beside it. The throttle tests run on SQLite and PostgreSQL through one
 * parameterised fixture, with a fake clock that moves only when a test advances it. A test builds
 * a throttle with limits chosen so that a single one of them can bite, records failures or
 * successes, then asks whether an identifier and address may still try. The hashing and token
 * tests need no database.
 */
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/auth/sign_in_throttle.h"
#include "cloud/server/store/open_store.h"
#include "cloud/server/testing/postgres_test_database.h"
#include "common/protocol.h"
#include "common/testing/fake_clock.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"

namespace norvale::server::auth {
namespace {

// The counters on a database of their own, SQLite or PostgreSQL (the test
// cluster's, skipped without one).
class ThrottleTest : public ::testing::TestWithParam<bool> {
protected:
    // A skip returns before `store` is set, which is why TearDown tests the pointer.
    void SetUp() override {
        std::string database = (folder.Path() / "throttle.db").string();
        if (GetParam()) {
            if (!server::testing::TestPostgresUrl()) GTEST_SKIP() << "no PostgreSQL test cluster";
            postgres = std::make_unique<server::testing::PostgresTestDatabase>();
            database = postgres->Url();
        }
        store::Schema schema;
        AddThrottleSchema(schema);
        store = store::OpenStore(database, true, 2, schema);
    }
    void TearDown() override {
        if (store) store->Close();
    }

    SignInThrottle Throttle(ThrottleLimits limits) { return SignInThrottle(*store, clock, limits); }

    // Members are destroyed in reverse order, so the store goes before the PostgreSQL database and
    // the folder that hold its data.
    test_support::ScratchFolder folder{"throttle"};
    std::unique_ptr<server::testing::PostgresTestDatabase> postgres;
    std::unique_ptr<store::Store> store;
    FakeClock clock;
};

std::string StoreName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Postgres" : "Sqlite"; }

TEST_P(ThrottleTest, CountsFailuresPerIdentifierAndAddressWithinTheWindow) {
    // The limits are, in order, failures per identifier and address pair, failures per address,
    // the window, and failures per identifier.
    auto throttle = Throttle({3, 100, std::chrono::minutes(15), 50});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle.Allowed("jean", "10.0.0.1")) << i;
        throttle.Failed("jean", "10.0.0.1");
    }
    EXPECT_FALSE(throttle.Allowed("jean", "10.0.0.1"));
    EXPECT_TRUE(throttle.Allowed("jean", "10.0.0.2")) << "a stranger's guesses do not lock the owner's address out";
    EXPECT_TRUE(throttle.Allowed("marie", "10.0.0.1"));

    clock.Advance(std::chrono::minutes(14));
    EXPECT_FALSE(throttle.Allowed("jean", "10.0.0.1"));
    // Now exactly 15 minutes after the failures: one as old as the window no longer counts.
    clock.Advance(std::chrono::minutes(1));
    EXPECT_TRUE(throttle.Allowed("jean", "10.0.0.1")) << "the oldest failures left the window";

    // The clean-up drops the failures past the window, and only those.
    throttle.Failed("jean", "10.0.0.1");
    std::int64_t dropped = 0;
    // The three first failures are 15 minutes old and go; the one just recorded stays.
    store->WriteAndWait(
        [&](store::Connection& c) { dropped = CleanUpThrottle(c, clock.UnixSeconds(), std::chrono::minutes(15)); });
    EXPECT_EQ(dropped, 3);
    std::int64_t left = 0;
    store->Read([&](store::Connection& c) { left = c.QueryInt("SELECT count(*) FROM echecs_connexion").value_or(-1); });
    EXPECT_EQ(left, 1);
}

TEST_P(ThrottleTest, AFloodFromManyAddressesLeavesOnlyTheKnownAddressesIn) {
    auto throttle = Throttle({3, 100, std::chrono::minutes(15), 20});
    throttle.Succeeded("jean", "192.168.1.7");  // where the owner signed in last week
    clock.Advance(std::chrono::hours(7 * 24));
    for (int i = 0; i < 10; ++i) {
        const std::string address = "10.0.1." + std::to_string(i);
        for (int k = 0; k < 2; ++k) throttle.Failed("jean", address);
    }
    struct Case {
        const char* address;
        bool allowed;
        const char* why;
    } cases[] = {
        {"192.168.1.7", true, "the owner's own address"},
        {"10.0.1.0", false, "a guessing address"},
        {"10.0.9.9", false, "a new address once the identifier's ceiling is reached"},
    };
    for (const auto& c : cases) EXPECT_EQ(throttle.Allowed("jean", c.address), c.allowed) << c.why;
    EXPECT_TRUE(throttle.Allowed("marie", "10.0.9.9")) << "other identifiers are untouched";

    // The owner's address is remembered for 30 days, not for ever.
    clock.Advance(std::chrono::hours(23 * 24));
    // 7 + 23 days make exactly 30, when the owner's address stops being known. The earlier
    // failures are long out of the window, so 20 new ones are needed to reach the ceiling again.
    for (int i = 0; i < 20; ++i) throttle.Failed("jean", "10.0.2." + std::to_string(i));
    EXPECT_FALSE(throttle.Allowed("jean", "192.168.1.7"));
    clock.Advance(std::chrono::minutes(15));
    EXPECT_TRUE(throttle.Allowed("jean", "10.0.9.9")) << "the flood left the window";
}

TEST_P(ThrottleTest, CountsFailuresPerAddressAcrossIdentifiers) {
    auto throttle = Throttle({100, 4, std::chrono::minutes(15), 100});
    // Four identifiers with one failure each: no pair or identifier comes near 100, only the
    // address reaches its 4.
    for (int i = 0; i < 4; ++i) throttle.Failed("nom" + std::to_string(i), "10.0.0.9");
    EXPECT_FALSE(throttle.Allowed("jamais-vu", "10.0.0.9"));
    EXPECT_TRUE(throttle.Allowed("jamais-vu", "10.0.0.8"));
}

TEST_P(ThrottleTest, SuccessForgetsThePairsFailures) {
    auto throttle = Throttle({2, 100, std::chrono::minutes(15), 100});
    throttle.Failed("jean", "a");
    throttle.Succeeded("jean", "a");
    // Had the success not cleared the first failure, this one would be the second and reach the
    // limit of 2.
    throttle.Failed("jean", "a");
    EXPECT_TRUE(throttle.Allowed("jean", "a"));
    throttle.Failed("jean", "a");
    EXPECT_FALSE(throttle.Allowed("jean", "a"));
}

TEST_P(ThrottleTest, AnIdentifierKeepsItsEightMostRecentAddresses) {
    auto throttle = Throttle({1, 100, std::chrono::minutes(15), 1});
    for (int i = 0; i < 9; ++i) {
        throttle.Succeeded("jean", "10.0.3." + std::to_string(i));
        // A second between successes gives them a clear order, so which address is the oldest is
        // not left to chance.
        clock.Advance(std::chrono::seconds(1));
    }
    throttle.Failed("jean", "10.0.9.9");  // past the identifier's ceiling of 1
    for (int i = 0; i < 9; ++i) {
        // With nine addresses and room for eight, only number 0 is forgotten and meets the
        // ceiling; the others pass as known.
        EXPECT_EQ(throttle.Allowed("jean", "10.0.3." + std::to_string(i)), i > 0) << "address " << i;
    }
}

// Guesses sent at the same moment, from as many threads, on one instance
// and (PostgreSQL) on two instances sharing the database: no more passwords
// are ever checked than the pair's limit allows.
TEST_P(ThrottleTest, GuessesSentTogetherAreCountedOneAfterTheOther) {
    std::vector<std::unique_ptr<store::Store>> others;
    std::vector<SignInThrottle> instances{Throttle({5, 100, std::chrono::minutes(15), 100})};
    if (postgres) {
        store::Schema schema;
        AddThrottleSchema(schema);
        // A second store on the same database stands for another server instance, so the limit
        // must hold through the database and not through memory. SQLite runs with one instance.
        others.push_back(store::OpenStore(postgres->Url(), false, 2, schema));
        instances.emplace_back(*others.back(), clock, ThrottleLimits{5, 100, std::chrono::minutes(15), 100});
    }
    std::atomic<int> checked = 0;
    std::vector<std::thread> guessers;
    for (int i = 0; i < 40; ++i) {
        guessers.emplace_back([&, i] {
            // Begin checks and counts in one step. With Allowed followed by Failed, several
            // threads could pass before any of them was counted. On two instances, even threads
            // use the first and odd ones the second.
            if (instances[static_cast<std::size_t>(i) % instances.size()].Begin("jean", "10.0.0.1")) ++checked;
        });
    }
    for (auto& guesser : guessers) guesser.join();
    for (auto& other : others) other->Close();
    EXPECT_EQ(checked.load(), 5);
    // The guesses all count: the pair is refused, the owner's success still forgets them.
    EXPECT_FALSE(instances[0].Allowed("jean", "10.0.0.1"));
    instances[0].Succeeded("jean", "10.0.0.1");
    // Polled, so the test does not depend on the forgetting being visible as soon as Succeeded
    // returns.
    EXPECT_TRUE(test_support::WaitUntil([&] { return instances[0].Allowed("jean", "10.0.0.1"); }));
}

// One budget per IPv4 address and per IPv6 /64: a client cannot start afresh
// from another address of its own block.
TEST_P(ThrottleTest, AnIpv6BlockIsOneAddress) {
    auto throttle = Throttle({2, 100, std::chrono::minutes(15), 100});
    EXPECT_TRUE(throttle.Begin("jean", "2001:db8:0:1::1"));
    // Both addresses share their first four groups, 2001:db8:0:1, so the two guesses use up one
    // budget of 2. In the cases below, 2001:db8:0:2::1 differs in the fourth group and starts
    // fresh.
    EXPECT_TRUE(throttle.Begin("jean", "2001:db8:0:1:ffff:ffff:ffff:ffff"));
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"2001:db8:0:1::1", false},
        {"2001:db8:0:1::abcd", false},
        {"2001:db8:0:2::1", true},
        {"10.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(throttle.Allowed("jean", c.address), c.allowed) << c.address;
}

// Bool() gives false, then true: every TEST_P above runs on SQLite, then on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Stores, ThrottleTest, ::testing::Bool(), StoreName);

TEST(PasswordHasher, VerifiesOnlyTheRightPasswordAcrossCosts) {
    PasswordHasher minimal(HashCost::Minimal);
    PasswordHasher interactive(HashCost::Interactive);
    const std::string hash = minimal.Hash("correct horse");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(hash, minimal.Hash("correct horse")) << "salted";
    // An encoded Argon2 hash carries its own salt and cost, so a hasher set to another cost can
    // still check it.
    EXPECT_TRUE(interactive.Verify(hash, "correct horse"));
    EXPECT_FALSE(interactive.Verify(hash, "correct horsE"));
    // An empty or malformed hash is a plain mismatch, not an exception.
    EXPECT_FALSE(interactive.Verify("", "x"));
    EXPECT_FALSE(interactive.Verify("pas un hachage", "x"));
}

TEST(Tokens, AreRandomLowerHexAndStoredAsDigests) {
    const std::string a = NewToken();
    EXPECT_TRUE(protocol::IsSessionToken(a));
    EXPECT_NE(a, NewToken());
    EXPECT_EQ(TokenDigest(a).size(), 64u);
    EXPECT_NE(TokenDigest(a), a);
    // One character short, upper case, and a letter outside hexadecimal: each breaks one rule of
    // the token format.
    EXPECT_FALSE(protocol::IsSessionToken(std::string(63, 'a')));
    EXPECT_FALSE(protocol::IsSessionToken(std::string(64, 'A')));
    EXPECT_FALSE(protocol::IsSessionToken(std::string(64, 'g')));
    const std::string p = NewReadablePassword();
    EXPECT_EQ(p.size(), 16u);
    // Characters easily mistaken for one another when read or copied by hand are left out.
    EXPECT_EQ(p.find_first_of("0O1lI"), std::string::npos);
}

}  // namespace
}  // namespace norvale::server::auth
