#include <string>

#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/driving/driving.h"
#include "cloud/server/domains/driving/services.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "common/guid.h"

namespace norvale::server::driving {

void SeedDemoDriving(store::Connection& c, const DemoSeed& seed) {
    // The buses of the simulator stand-in's scenarios, so a demonstration
    // drive finds its vehicle: bus 101 (U12) is vehicle 101, bus 205 (A18) is
    // vehicle 103. Their files become compatible with those vehicles too, so
    // a driver may also associate them personally.
    struct Common {
        const char* numero;
        const char* numeroOmsi;
        const char* fichierBus;
    };
    const Common common[] = {
        {"101", "101", "Vehicles\\Norvale_U12\\U12_Diesel.bus"},
        {"103", "205", "Vehicles\\Norvale_A18\\A18_Articule.bus"},
    };
    for (const auto& a : common) {
        auto vehicle = fleet::FindVehicle(c, a.numero);
        if (!vehicle) continue;
        const std::string file = fleet::NormalisedOmsiText(a.fichierBus);
        vehicle->fichiersBus.push_back(file);
        fleet::SetBusFiles(c, vehicle->id, vehicle->fichiersBus);
        c.Execute(
            "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj)"
            " VALUES (NULL, ?, ?, ?, ?, ?)",
            {vehicle->id, fleet::NormalisedOmsiText(a.numeroOmsi), file, seed.now, seed.now});
    }

    // The first driver's history: two finished services, already counted in
    // the vehicles' kilometres.
    const auto driver = accounts::FindByIdentifiant(c, "conducteur01");
    if (!driver) return;
    struct Past {
        const char* numero;
        const char* numeroOmsi;
        const char* fichierBus;
        double km;
        std::int64_t daysAgo;
    };
    const Past past[] = {
        {"102", "102", "vehicles/exemple/exemple.bus", 18.4, 2},
        {"101", "101", "vehicles/norvale_u12/u12_diesel.bus", 24.4, 1},
    };
    for (const auto& p : past) {
        const auto vehicle = fleet::FindVehicle(c, p.numero);
        if (!vehicle) continue;
        const std::int64_t start = seed.now - p.daysAgo * 86'400;
        const std::int64_t end = start + 5'400;
        c.Execute(
            "INSERT INTO services (service_id, compte_id, vehicule_id, numero_omsi, fichier_bus, statut, seq,"
            " km_local, date_debut, dernier_releve, date_fin, cloture) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {Guid::New().Hyphenated(), driver->id, vehicle->id, p.numeroOmsi, p.fichierBus, status::kDisponible,
             static_cast<std::int64_t>(p.km / protocol::kReportStepKm) + 1, p.km, start, end, end, kClosedByReport});
    }
}

}  // namespace norvale::server::driving
