/*
 * Gives the demonstration database two workshop visits, one closed and one still open, with the
 * interventions that go with them. The administrator's account is required and signs everything; a
 * missing vehicle just loses its visit. Visits, vehicle state and interventions are written
 * separately, so each block must keep their dates and texts in step.
 */
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/fleet/interventions.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/workshop/workshop.h"
#include "cloud/server/domains/workshop/workshop_visits.h"

namespace norvale::server::workshop {

void SeedDemoWorkshop(store::Connection& c, const DemoSeed& seed) {
    const auto admin = accounts::FindByIdentifiant(c, "admin-demo");
    if (!admin) return;
    constexpr std::int64_t kHour = 3'600;
    constexpr std::int64_t kDay = 24 * kHour;
    auto log = [&](const fleet::Vehicle& v, std::string_view avant, std::string_view apres, const std::string& comment,
                   std::int64_t when) {
        fleet::Intervention i;
        i.vehicleId = v.id;
        i.statutAvant = avant;
        i.statutApres = apres;
        i.accountId = admin->id;
        i.responsable = admin->nomAffiche;
        i.commentaire = comment;
        i.origine = fleet::kFromWorkshop;
        i.date = when;
        fleet::RecordIntervention(c, i);
    };

    // 103 came back from a brake overhaul four days ago.
    if (const auto v = fleet::FindVehicle(c, "103")) {
        const std::int64_t in = seed.now - 5 * kDay;
        const std::int64_t out = seed.now - 4 * kDay;
        // The visit lasts one day, from 432,000 to 345,600 seconds before seed.now. It is over, so
        // the vehicle's current state is left alone and just the two crossings are logged.
        const auto id = InsertVisit(c, v->id, "Révision du freinage", admin->id, in);
        log(*v, v->statutPermanent, fleet::kWorkshopState, "Révision du freinage", in);
        CloseVisit(c, id, "Plaquettes remplacées, essais concluants.", admin->id, out);
        log(*v, fleet::kWorkshopState, v->statutPermanent, "Plaquettes remplacées, essais concluants.", out);
    }
    // 104 stands in the workshop (the fleet seeds it "Atelier") since this morning.
    if (const auto v = fleet::FindVehicle(c, "104")) {
        const std::int64_t in = seed.now - 3 * kHour;
        // No CloseVisit follows, which leaves this visit open.
        InsertVisit(c, v->id, "Contrôle porte avant", admin->id, in);
        fleet::SetCurrentState(c, v->id, fleet::kWorkshopState, in);
        // The former state is taken from statutPermanent because the current one already says
        // "Atelier"; using it would log a change from "Atelier" to itself.
        log(*v, v->statutPermanent, fleet::kWorkshopState, "Contrôle porte avant", in);
    }
}

}  // namespace norvale::server::workshop
