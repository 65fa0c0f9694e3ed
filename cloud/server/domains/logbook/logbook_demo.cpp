/*
 * Fills the demo logbook with past operations and two due items, dated relative to `seed.now` and
 * attributed to the demo administrator. The accounts and the fleet must be seeded beforehand:
 * without that administrator nothing is written, and a missing vehicle is passed over. A second
 * run would add the operations again but only overwrite the due items.
 */
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/logbook/logbook.h"
#include "cloud/server/domains/logbook/logbook_records.h"

namespace norvale::server::logbook {

void SeedDemoLogbook(store::Connection& c, const DemoSeed& seed) {
    const auto admin = accounts::FindByIdentifiant(c, "admin-demo");
    if (!admin) return;
    constexpr std::int64_t kDay = 86'400;
    struct Past {
        const char* numero;
        std::int64_t daysAgo;
        const char* type;
        const char* description;
        double km;
    };
    const Past past[] = {
        {"101", 120, "Entretien", "Vidange moteur et remplacement des filtres", 24500},
        {"101", 40, "Controle", "Contrôle technique annuel : favorable", 26900},
        {"104", 90, "Entretien", "Révision des 45 000 km", 45000},
        {"104", 21, "Reparation", "Remplacement du vérin de la porte arrière", 48000},
        {"104", 4, "Inspection", "Vérification périodique", 48600},
    };
    for (const auto& p : past) {
        const auto v = fleet::FindVehicle(c, p.numero);
        if (!v) continue;
        // Dates are in seconds: 120 days ago is `seed.now` minus 120 * 86,400 = 10,368,000. The
        // initialisers follow the field order of Operation.
        InsertOperation(c, Operation{v->id, seed.now - p.daysAgo * kDay, p.type, p.description, p.km, admin->id});
    }
    // 104's yearly service fell due yesterday; 101's comes at its next
    // maintenance counter or in two months.
    if (const auto v = fleet::FindVehicle(c, "104")) {
        // Takes the target already held by the vehicle, so the logbook and the fleet row agree
        // without a call to SetNextMaintenance.
        SetDueItem(c, DueItem{v->id, v->prochainEntretien, IsoDate(seed.now - kDay), "Révision annuelle", admin->id,
                              seed.now});
    }
    if (const auto v = fleet::FindVehicle(c, "101")) {
        SetDueItem(c, DueItem{v->id, v->prochainEntretien, IsoDate(seed.now + 60 * kDay), "Révision des 30 000 km",
                              admin->id, seed.now});
    }
}

}  // namespace norvale::server::logbook
