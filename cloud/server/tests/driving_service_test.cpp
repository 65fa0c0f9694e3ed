// Services over HTTPS: start, reports, end, recovery and statistics, with the
// retries the driver engine makes after a lost answer.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "cloud/server/tests/driving_fixture.h"

namespace norvale::server {
namespace {

// Lower case with forward slashes: a start that spells it with capitals and backslashes is matched
// to this form.
constexpr const char* kFile = "vehicles/man/lion.bus";
constexpr const char* kStart = "/api/conducteur/service";
constexpr const char* kReport = "/api/conducteur/telemetrie";

class Services : public DrivingTest {
protected:
    // Both vehicles list the same bus file, so the OMSI number is what tells them apart: 7 leads
    // to 101 and 8 to 102. The different counters, 1000 and 500 km, are the base for the totals
    // checked later.
    Services() {
        AddVehicle("101", {kFile}, 1000);
        AddVehicle("102", {kFile}, 500);
        AddCommon("101", "7", kFile);
        AddCommon("102", "8", kFile);
    }

    // A started service of `driver` on 101: its id.
    std::string Started() {
        // The check below is not fatal, so the id is returned even if the start was refused; the
        // caller's first report would then fail too.
        std::string id = NewId();
        const auto a = Start(driver, StartBody(id, "7", kFile, "101"));
        EXPECT_EQ(a.status, 200) << a.body;
        return id;
    }
};

TEST_P(Services, AWholeServiceCountsItsKilometresOnce) {
    const std::string id = NewId();
    const auto start = Start(driver, StartBody(id, "7", kFile, "101"));
    ASSERT_EQ(start.status, 200) << start.body;
    // Every field the engine checks, with the types it reads.
    EXPECT_EQ(start.json["service_id"], id);
    EXPECT_EQ(start.json["statut"], "En service");
    EXPECT_EQ(start.json["seq"], 0);
    // The vehicle's fleet number comes back in the start's answer and in each report's, so the
    // engine can check which vehicle it holds.
    EXPECT_EQ(start.json["numero"], "101");
    EXPECT_EQ(start.json["km_local"], 0);

    const auto mine = FleetRow("101", driver);
    EXPECT_EQ(mine["statut"], "En service");
    EXPECT_EQ(mine["suivi_live"], 1);
    EXPECT_EQ(mine["ma_conduite"], 1);
    // The same row differs by reader: ma_conduite is 1 only for the token whose account drives the
    // vehicle.
    EXPECT_EQ(FleetRow("101", other)["ma_conduite"], 0);
    EXPECT_EQ(FleetRow("102", driver)["suivi_live"], 0);

    // Totals, not distances: no step goes more than 0.4 km beyond the one before. A pause repeats
    // 0.8, driving resumes after a check, and the closing report repeats 1.23457, so ending adds
    // no distance of its own.
    struct Step {
        double km;
        const char* statut;
    } steps[] = {{0.4, "En service"}, {0.8, "En pause"},       {0.8, "A verifier"},
                 {1.2, "En service"}, {1.23457, "A verifier"}, {1.23457, "Disponible"}};
    std::int64_t seq = 0;
    for (const auto& s : steps) {
        // The start answered with seq 0, so the first report is 1 and the closing one is 6; a gap
        // would be refused.
        ++seq;
        const auto a = Report(driver, id, seq, s.km, s.statut);
        ASSERT_EQ(a.status, 200) << seq << " " << a.body;
        EXPECT_EQ(a.json["service_id"], id);
        EXPECT_EQ(a.json["seq"], seq);
        EXPECT_EQ(a.json["statut"], s.statut);
        EXPECT_NEAR(a.json["km_local"].get<double>(), s.km, 1e-9);
        EXPECT_EQ(a.json["numero"], "101");
        // Disponible ends the service, so the last step is left out: from then on the row shows
        // the permanent state and the counter has moved.
        if (std::string(s.statut) != "Disponible") {
            EXPECT_EQ(FleetRow("101", driver)["statut"], s.statut) << "live state";
            EXPECT_EQ(Counter("101"), 1000) << "counted only at the end";
        }
    }
    // 1000 + 1.23457 = 1001.23457, which is shown as 1001.235.
    EXPECT_DOUBLE_EQ(Counter("101"), 1001.235);  // shown with three decimals
    const auto after = FleetRow("101", driver);
    EXPECT_EQ(after["statut"], "Disponible");
    EXPECT_EQ(after["suivi_live"], 0);
    EXPECT_EQ(after["ma_conduite"], 0);

    // The end's answer was lost: the same report gets the same answer, once more counted nothing.
    const auto again = Report(driver, id, seq, 1.23457, "Disponible");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["statut"], "Disponible");
    EXPECT_EQ(again.json["seq"], seq);
    EXPECT_DOUBLE_EQ(Counter("101"), 1001.235);

    const auto stats = client.Get("/api/conducteur/statistiques", driver);
    ASSERT_EQ(stats.status, 200);
    EXPECT_EQ(stats.json["nombre_services"], 1);
    EXPECT_EQ(stats.json["services_termines"], 1);
    // The statistics keep the five decimals that the fleet counter rounds away.
    EXPECT_DOUBLE_EQ(stats.json["km_total"].get<double>(), 1.23457);
    ASSERT_EQ(stats.json["services"].size(), 1u);
    EXPECT_EQ(stats.json["services"][0]["numero"], "101");
    EXPECT_EQ(stats.json["services"][0]["modele"], "Modèle 101");
    // An ended service is listed as Termine, although the report that ended it said Disponible.
    EXPECT_EQ(stats.json["services"][0]["etat"], "Termine");
    EXPECT_TRUE(stats.json["services"][0]["date_maj"].is_string());

    // The vehicle is free again: another driver takes it.
    AddCommon("101", "70", kFile);
    EXPECT_EQ(Start(other, StartBody(NewId(), "70", kFile, "101")).status, 200);
}

TEST_P(Services, ADriverUnderServiceIsSuspendedOnlyOnceTheServiceHasEnded) {
    // A suspension ends the driver's sessions: the engine could then neither
    // report nor close, and the vehicle would stay locked.
    const std::string id = Started();
    // One body serves for both attempts, so the only thing that changes between the 409 and the
    // 200 is the end of the service.
    const Json suspend{{"identifiant", "conducteur1"}, {"actif", false}};
    ExpectRefused("/api/admin/conducteurs/etat",
                  {{suspend, 409,
                    "Suspension impossible pendant le service en cours de ce conducteur (véhicule 101) : attendez la "
                    "fin du service."}},
                  admin);
    EXPECT_EQ(client.Post("/api/admin/conducteurs/etat", Json{{"identifiant", "conducteur2"}, {"actif", false}}, admin)
                  .status,
              200)
        << "a driver without a service is suspended at once";

    ASSERT_EQ(Report(driver, id, 1, 0.2, "Disponible").status, 200);
    const auto suspended = client.Post("/api/admin/conducteurs/etat", suspend, admin);
    EXPECT_EQ(suspended.status, 200) << suspended.body;
    // 401 and not 403: the suspension ended the session, so the token itself no longer counts.
    EXPECT_EQ(client.Get("/api/conducteur/recuperation", driver).status, 401);
}

TEST_P(Services, AStartSentAgainGetsTheSameAnswerAndOpensOneService) {
    const std::string id = NewId();
    const Json body = StartBody(id, "7", kFile, "101");
    const auto first = Start(driver, body);
    ASSERT_EQ(first.status, 200) << first.body;
    // Time passes between the two sends, so an answer that depended on the current time would
    // differ from the first.
    clock.Advance(std::chrono::seconds(10));
    const auto second = Start(driver, body);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body, first.body);
    // The engine's own forms of the same request: upper-case id, the bus as typed.
    std::string upper = id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The whole body is compared, so the answer must carry the id as first sent, not in upper
    // case, and the spaces around 7 must not matter.
    EXPECT_EQ(Start(driver, StartBody(upper, " 7 ", "Vehicles\\MAN\\Lion.BUS", "101")).body, first.body);
    EXPECT_EQ(CountServices(), 1);

    // An id stays bound to its first request. A different vehicle, conflict flag or account under
    // the same id gets 409, never the first answer.
    ExpectRefused({
        {"another vehicle", kStart, driver, StartBody(id, "8", kFile, "102"), 409},
        {"conflict flag differs", kStart, driver, StartBody(id, "7", kFile, "101", true), 409},
        {"another driver", kStart, other, body, 409},
    });

    // Once reports have been acknowledged the start can no longer be replayed.
    ASSERT_EQ(Report(driver, id, 1, 0.1, "En service").status, 200);
    // The body is the one accepted twice above; only the acknowledged seq 1 makes it a conflict
    // now.
    EXPECT_EQ(Start(driver, body).status, 409);
}

TEST_P(Services, OfDriversRacingForOneVehicleExactlyOneWins) {
    // Each thread needs an account of its own: with a shared one, a driver's already open service
    // could cause the refusals instead of the vehicle being taken.
    constexpr int kDrivers = 6;
    std::vector<std::string> tokens;
    for (int i = 0; i < kDrivers; ++i)
        tokens.push_back(SignIn(ct::AccountKind::Conducteur, "course" + std::to_string(i)));
    // A starting gate: each thread builds its client, counts itself in and spins until all six are
    // there, so that the posts overlap as much as possible.
    std::atomic<int> ready{0};
    // Sized beforehand, and each thread writes only its own element, so no lock is needed.
    std::vector<long> statuses(kDrivers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDrivers; ++i) {
        // `i` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto own = server.Client();
            ++ready;
            while (ready.load() < kDrivers) std::this_thread::yield();
            statuses[i] = own.Post("/api/conducteur/service", StartBody(NewId(), "7", kFile, "101"), tokens[i]).status;
        });
    }
    // The statuses may be read only after the joins.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // The five losers must get a plain conflict; a server error caused by the race would fail
    // here.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kDrivers - 1);
    EXPECT_EQ(CountServices(), 1);
}

TEST_P(Services, AReportSentAgainAfterALostAnswerIsAcknowledgedOnce) {
    const std::string id = Started();
    const auto first = Report(driver, id, 1, 0.4, "En service");
    ASSERT_EQ(first.status, 200);
    const auto repeat = Report(driver, id, 1, 0.4, "En service");
    ASSERT_EQ(repeat.status, 200);
    // Equal bodies mean that the engine cannot tell a repeat from the answer it lost.
    EXPECT_EQ(repeat.body, first.body);
    // Counting goes on from the acknowledged report, not from the repeat.
    EXPECT_EQ(Report(driver, id, 2, 0.8, "En service").status, 200);
    ASSERT_EQ(Report(driver, id, 3, 1.0, "Disponible").status, 200);
    // The counter takes the last total once: 1000 + 1.0. Adding up the reports, repeat included,
    // would give 0.4 + 0.4 + 0.8 + 1.0 = 2.6 km.
    EXPECT_DOUBLE_EQ(Counter("101"), 1001.0);
}

TEST_P(Services, RefusedReportsChangeNothing) {
    const std::string id = Started();
    // This sets the state the refusals are measured against: seq 1 at 0.3 km, so the next report
    // must be seq 2 with a total from 0.3 to 0.7.
    ASSERT_EQ(Report(driver, id, 1, 0.3, "En service").status, 200);
    // A second service, already ended, so that a report to a closed service is sent by its own
    // driver and is not refused for the account.
    const std::string closed = NewId();
    ASSERT_EQ(Start(other, StartBody(closed, "8", kFile, "102")).status, 200);
    ASSERT_EQ(Report(other, closed, 1, 0.1, "Disponible").status, 200);

    // Malformed input gets 400, a wrong account 403, an unknown service 404, and a clash with the
    // service's state 409. On distance, 0.70001 is 0.00001 past the limit and refused, while
    // 0.7000009 is accepted afterwards. That last report also uses seq 2, which works only if none
    // of the refused ones moved the sequence.
    ExpectRefused({
        {"seq gap", kReport, driver, Json{{"service_id", id}, {"seq", 3}, {"km_local", 0.5}, {"statut", "En service"}},
         409},
        {"seq behind", kReport, driver,
         Json{{"service_id", id}, {"seq", 0}, {"km_local", 0.3}, {"statut", "En service"}}, 400},
        {"same seq, other km", kReport, driver,
         Json{{"service_id", id}, {"seq", 1}, {"km_local", 0.31}, {"statut", "En service"}}, 409},
        {"same seq, other status", kReport, driver,
         Json{{"service_id", id}, {"seq", 1}, {"km_local", 0.3}, {"statut", "En pause"}}, 409},
        {"km decreases", kReport, driver,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", 0.29}, {"statut", "En service"}}, 409},
        {"km jumps", kReport, driver,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", 0.70001}, {"statut", "En service"}}, 409},
        {"another driver's service", kReport, other,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", 0.4}, {"statut", "En service"}}, 403},
        {"unknown service", kReport, driver,
         Json{{"service_id", NewId()}, {"seq", 1}, {"km_local", 0.1}, {"statut", "En service"}}, 404},
        {"closed service", kReport, other,
         Json{{"service_id", closed}, {"seq", 2}, {"km_local", 0.1}, {"statut", "En service"}}, 409},
        {"unknown status", kReport, driver,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", 0.4}, {"statut", "Roule"}}, 400},
        {"malformed id", kReport, driver,
         Json{{"service_id", "abc"}, {"seq", 2}, {"km_local", 0.4}, {"statut", "En service"}}, 400},
        {"km as text", kReport, driver,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", "0.4"}, {"statut", "En service"}}, 400},
        {"administrator", kReport, admin,
         Json{{"service_id", id}, {"seq", 2}, {"km_local", 0.4}, {"statut", "En service"}}, 403},
    });
    // At most 0.4 km beyond the confirmed total, with the engine's rounding slack.
    EXPECT_EQ(Report(driver, id, 2, 0.7000009, "En service").status, 200);
}

TEST_P(Services, AnInterruptedServiceClosesOnlyAfterThirtySecondsWithoutReports) {
    const std::string id = Started();
    ASSERT_EQ(Report(driver, id, 1, 0.4, "En service").status, 200);
    ASSERT_EQ(Report(driver, id, 2, 0.75, "A verifier").status, 200);

    // Both lambdas send a new request at each call, so their results follow the clock as the test
    // advances it.
    auto locked = [&] { return client.Get("/api/conducteur/recuperation", driver).json["services"]; };
    auto close = [&] {
        return client.Post("/api/conducteur/recuperation", Json{{"service_id", id}, {"confirmer", true}}, driver);
    };
    ASSERT_EQ(locked().size(), 1u);
    EXPECT_EQ(locked()[0]["service_id"], id);
    EXPECT_EQ(locked()[0]["numero"], "101");
    EXPECT_DOUBLE_EQ(locked()[0]["km_local"].get<double>(), 0.75);
    EXPECT_EQ(locked()[0]["recuperable"], 0);
    EXPECT_TRUE(client.Get("/api/conducteur/recuperation", other).json["services"].empty());

    // Taken before the clock moves and compared after the refused closing, which must not write
    // anything. The comparison has to come before the next report, since that one may change the
    // base.
    const std::string before = DatabaseSnapshot();
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(locked()[0]["recuperable"], 0);
    EXPECT_EQ(close().status, 409);
    EXPECT_EQ(DatabaseSnapshot(), before);

    // A report within the 30 s shows the engine is alive: the count starts again.
    ASSERT_EQ(Report(driver, id, 2, 0.75, "A verifier").status, 200);
    // Now 58 s after seq 2 first arrived but only 29 s after its repeat: a repeated report counts
    // as a sign of life too, although it adds no distance.
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(locked()[0]["recuperable"], 0);
    EXPECT_EQ(close().status, 409);
    // This makes exactly 30 s since the repeat, and the limit is inclusive: recovery opens at 30,
    // not after it.
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(locked()[0]["recuperable"], 1);

    // Only the account's own service, and only when confirmed.
    EXPECT_EQ(client.Post("/api/conducteur/recuperation", Json{{"service_id", id}, {"confirmer", true}}, other).status,
              403);
    // Sent once recovery is open, so the 400 is due to the missing confirmation and not to the
    // delay.
    EXPECT_EQ(
        client.Post("/api/conducteur/recuperation", Json{{"service_id", id}, {"confirmer", false}}, driver).status,
        400);

    const auto closed = close();
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(closed.json["service_id"], id);
    EXPECT_EQ(closed.json["statut"], "Disponible");
    EXPECT_EQ(closed.json["numero"], "101");
    // Recovery closes at the last acknowledged total, 0.75 km, and the counter goes from 1000 to
    // 1000.75.
    EXPECT_DOUBLE_EQ(closed.json["km_local"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(Counter("101"), 1000.75);
    EXPECT_TRUE(locked().empty());

    // The closing's answer was lost: asked again, it answers the same and counts nothing more.
    const auto again = close();
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.body, closed.body);
    EXPECT_DOUBLE_EQ(Counter("101"), 1000.75);
    // The original engine comes back: its reports are refused.
    EXPECT_EQ(Report(driver, id, 2, 0.75, "A verifier").status, 409);
    // Seq 3 at 1.0 km would have been a valid next report, only 0.25 km further; it is refused
    // because the service is closed.
    EXPECT_EQ(Report(driver, id, 3, 1.0, "En service").status, 409);

    const auto stats = client.Get("/api/conducteur/statistiques", driver).json;
    // A recovered service is listed as Cloture, not Termine, yet it still counts among the
    // finished ones.
    EXPECT_EQ(stats["services"][0]["etat"], "Cloture");
    EXPECT_EQ(stats["services_termines"], 1);
}

TEST_P(Services, AStartIsRefusedUnlessTheBusVehicleAndDriverAllowIt) {
    // Vehicle 103 gets a matching association below, so its permanent state is the only thing left
    // to refuse the start.
    AddVehicle("103", {kFile}, 0, "Immobilise");
    AddCommon("103", "9", kFile);
    // No association is made for 104 through the routes; its only one is the row inserted below,
    // which shares OMSI number 8 and the bus file with 102.
    AddVehicle("104", {kFile});
    // One OMSI bus tied to two vehicles, as data carried over may hold it: the
    // routes never create such pairs, so it is written straight to the base.
    server.Server().Store().WriteAndWait([](store::Connection& c) {
        c.Execute(
            "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj)"
            " SELECT NULL, id, '8', ?, 0, 0 FROM vehicules WHERE numero = '104'",
            {kFile});
    });
    // This one service prepares two refusals: 101 is taken for `driver`, and `other` already has a
    // service open when asking for 102.
    const std::string busy = NewId();
    ASSERT_EQ(Start(other, StartBody(busy, "7", kFile, "101")).status, 200);

    // Four rows set the conflict flag, so that the double match on number 8 cannot be what refuses
    // them. The fleet number must match exactly, so " 102" is unknown, whereas spaces around the
    // OMSI number are accepted elsewhere. As every start here is refused, `driver` still has no
    // open service for the accepted start that follows.
    ExpectRefused({
        {"vehicle in service", kStart, driver, StartBody(NewId(), "7", kFile, "101"), 409},
        {"unknown vehicle", kStart, driver, StartBody(NewId(), "7", kFile, "999"), 404},
        {"vehicle not available", kStart, driver, StartBody(NewId(), "9", kFile, "103"), 409},
        {"bus tied to another vehicle", kStart, driver, StartBody(NewId(), "7", kFile, "102"), 409},
        {"bus not associated", kStart, driver, StartBody(NewId(), "42", kFile, "102"), 409},
        {"two matches, not confirmed", kStart, driver, StartBody(NewId(), "8", kFile, "102"), 409},
        {"fleet number not as listed", kStart, driver, StartBody(NewId(), "8", kFile, " 102"), 404},
        {"malformed id", kStart, driver, StartBody("pas-un-guid", "8", kFile, "102", true), 400},
        {"not a bus file", kStart, driver, StartBody(NewId(), "8", "vehicles/man/lion.cfg", "102", true), 400},
        {"administrator", kStart, admin, StartBody(NewId(), "8", kFile, "102", true), 403},
        {"another open service", kStart, other, StartBody(NewId(), "8", kFile, "102", true), 409},
    });
    // The driver's explicit choice settles the two matches.
    EXPECT_EQ(Start(driver, StartBody(NewId(), "8", kFile, "104", true)).status, 200);
}

TEST_P(Services, StatisticsListTheDriversServicesLatestFirst) {
    // A driver without services gets zeros and an empty list, not an error.
    const auto empty = client.Get("/api/conducteur/statistiques", driver);
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json["nombre_services"], 0);
    EXPECT_EQ(empty.json["km_total"], 0);
    EXPECT_EQ(empty.json["services_termines"], 0);
    EXPECT_TRUE(empty.json["services"].empty());

    const std::string first = Started();
    ASSERT_EQ(Report(driver, first, 1, 0.1, "Disponible").status, 200);
    // Puts the two services at different times, so that latest first has one possible order.
    clock.Advance(std::chrono::minutes(5));
    const std::string second = NewId();
    ASSERT_EQ(Start(driver, StartBody(second, "8", kFile, "102")).status, 200);
    // Left open on purpose: the service counts in the number of services and in the kilometres,
    // but not among the finished ones.
    ASSERT_EQ(Report(driver, second, 1, 0.2, "En pause").status, 200);

    const auto stats = client.Get("/api/conducteur/statistiques", driver).json;
    EXPECT_EQ(stats["nombre_services"], 2);
    EXPECT_EQ(stats["services_termines"], 1);
    // 0.1 + 0.2 is not exactly 0.3 in binary floating point, hence the tolerance. The open
    // service's 0.2 km is already included.
    EXPECT_NEAR(stats["km_total"].get<double>(), 0.3, 1e-9);
    ASSERT_EQ(stats["services"].size(), 2u);
    EXPECT_EQ(stats["services"][0]["numero"], "102");
    // While a service is open, its etat is the status last reported.
    EXPECT_EQ(stats["services"][0]["etat"], "En pause");
    EXPECT_EQ(stats["services"][1]["numero"], "101");
    EXPECT_EQ(stats["services"][1]["etat"], "Termine");
    EXPECT_EQ(client.Get("/api/conducteur/statistiques", other).json["nombre_services"], 0);
    EXPECT_EQ(client.Get("/api/conducteur/statistiques", admin).status, 403);
}

// The engine rounds the kilometres it claims half to even; the totals shown
// here round the same way, where rounding half away from zero would show 0.00003.
TEST_P(Services, StatisticsRoundKilometresHalfToEvenAsTheEngineDoes) {
    const std::string id = Started();
    // At five decimals 0.000025 lies midway between 0.00002 and 0.00003; half to even picks the 2.
    const auto report = Report(driver, id, 1, 0.000025, "En service");
    ASSERT_EQ(report.status, 200) << report.body;
    EXPECT_DOUBLE_EQ(report.json["km_local"].get<double>(), 0.000025) << "the echo is what was sent";
    const auto stats = client.Get("/api/conducteur/statistiques", driver).json;
    // Only the statistics round: the report's answer above still holds 0.000025, while the total
    // and the service's own line both show 0.00002.
    EXPECT_DOUBLE_EQ(stats["km_total"].get<double>(), 0.00002);
    ASSERT_EQ(stats["services"].size(), 1u);
    EXPECT_DOUBLE_EQ(stats["services"][0]["km_local"].get<double>(), 0.00002);
}

}  // namespace
// Runs each test above once for every store in BothStores. The fixture is built anew for each run,
// so vehicles, associations and tokens are set up again each time.
INSTANTIATE_TEST_SUITE_P(Stores, Services, BothStores, StoreName);

}  // namespace norvale::server
