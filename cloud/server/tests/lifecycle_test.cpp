// How the server shares its connections and how it stops: one address cannot
// take every connection, and a stop answers every write it commits.
#include <future>
#include <set>
#include <thread>

#include "cloud/server/app/domains.h"
#include "cloud/server/store/sqlite/sqlite_store.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Each fixture starts the in-process server with one HTTP setting lowered, and its test drives
// that server over real connections. The first test holds two connections open and probes for a
// third from two loopback addresses. The second parks six writes on a delayed route, stops the
// server from another thread, then compares the answers with the rows read back from the database
// file. A body's number is 2000 + n, so writes never collide and a stored row can be matched to
// the answer it got.
Json VehicleBody(int n) {
    return Json{{"numero", std::to_string(2000 + n)}, {"modele", "Citaro"},
                {"categorie", "standards"},           {"statut", "Disponible"},
                {"prochain_entretien", 50000},        {"kilometrage_total", 10}};
}

ct::InProcessOptions CappedPerAddress() {
    ct::InProcessOptions o;
    o.tuneHttp = [](http::ServerSettings& s) { s.maxConnectionsPerAddress = 2; };
    return o;
}

class ConnectionsPerAddress : public CloudTest {
protected:
    ConnectionsPerAddress() : CloudTest(CappedPerAddress()) {}

    // Whether a fresh connection from `address` is served.
    bool Served(const std::string& address) {
        // A new client for each probe, so that it needs a connection of its own. Status 0 stands
        // for no HTTP answer at all; an error status would still count as served.
        auto c = server.Client();
        c.BindLocalAddress(address);
        return c.Get("/api/application/version").status != 0;
    }
};

TEST_F(ConnectionsPerAddress, OneAddressGetsItsShareAndOthersAreServed) {
    // Held by pointer so that it can be closed in mid-test, while the second stays open to the
    // end.
    auto first = std::make_unique<ct::RawTlsConnection>(server.Port(), server.CaFile());
    ct::RawTlsConnection second(server.Port(), server.CaFile());
    // The server counts connections in its own time: a probe sent before both are counted could
    // still be let in.
    ASSERT_TRUE(test_support::WaitUntil([&] { return server.Server().OpenConnections() == 2; }));

    EXPECT_FALSE(Served("127.0.0.1")) << "a third connection from the same address is closed";
    EXPECT_TRUE(Served("127.0.0.2")) << "another address is served";
    first.reset();
    EXPECT_TRUE(test_support::WaitUntil([&] { return Served("127.0.0.1"); }))
        << "a connection closed makes room for the next one";
}

ct::InProcessOptions ShortGrace() {
    ct::InProcessOptions o;
    o.tuneHttp = [](http::ServerSettings& s) { s.stopGrace = std::chrono::milliseconds(100); };
    return o;
}

class GracefulStop : public CloudTest {
protected:
    GracefulStop() : CloudTest(ShortGrace()) {}
};

// Writes still waiting for their route when the stop's grace runs out are
// run, committed and answered; a request that arrives once the stop began is
// refused without running; what was answered 200 is exactly what is stored.
TEST_F(GracefulStop, EveryCommittedWriteIsAnsweredAndNothingElseIsStored) {
    const std::string admin = SignIn(AccountKind::Administrateur, "admin");
    ASSERT_EQ(client.Get("/api/parc", admin).status, 200);  // a kept-alive connection
    // Two seconds outlast the 50 ms pause and the 100 ms grace together, so the grace runs out
    // with the writes still waiting.
    server.SetRouteDelay("/api/admin/parc/ajouter", std::chrono::seconds(2));

    constexpr int kWriters = 6;
    std::vector<std::future<long>> writes;
    for (int i = 0; i < kWriters; ++i) {
        writes.push_back(std::async(std::launch::async, [this, admin, i] {
            auto c = server.Client();
            return c.Post("/api/admin/parc/ajouter", VehicleBody(i), admin).status;
        }));
    }
    ASSERT_TRUE(test_support::WaitUntil([&] { return server.DelayedRequests("/api/admin/parc/ajouter") == kWriters; }))
        << "every write is under way";
    auto stopping = std::async(std::launch::async, [this] { server.Stop(); });
    // Long enough for the stop to begin, yet shorter than the grace, so the late write meets a
    // server that is stopping and can still answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Number 2099 is outside 2000 to 2005: had this write been stored, the final comparison would
    // show it.
    const auto late = client.Post("/api/admin/parc/ajouter", VehicleBody(99), admin);
    EXPECT_EQ(late.status, 503) << late.body;
    EXPECT_EQ(late.Erreur(), "Service en cours d’arrêt. Réessayez dans quelques instants.");
    stopping.get();

    std::set<std::string> acknowledged;
    for (int i = 0; i < kWriters; ++i) {
        const long status = writes[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(status, 200) << "write " << i << " was under way before the stop";
        if (status == 200) acknowledged.insert(std::to_string(2000 + i));
    }
    store::SqliteOptions reopen;
    reopen.file = server.DatabaseFile();
    store::SqliteStore store(reopen, FullSchema());
    std::set<std::string> stored;
    store.Read([&](store::Connection& c) {
        c.Query("SELECT numero FROM vehicules", {}, [&](const store::Row& r) { stored.insert(r.Text(0)); });
    });
    // Equality checks both directions: no acknowledged write is lost, and no row exists whose
    // client was not told 200.
    EXPECT_EQ(stored, acknowledged);
}

}  // namespace
}  // namespace norvale::server
