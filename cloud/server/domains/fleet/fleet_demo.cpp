#include "cloud/server/domains/fleet/fleet_demo.h"

#include "cloud/server/domains/fleet/vehicles.h"

namespace norvale::server::fleet {

void SeedDemoFleet(store::Connection& c, const DemoSeed& seed) {
    // The demonstration shows "Interurbain" and "Standard"; the service stores
    // the category codes the record form offers. Live states ("En service",
    // "En pause") belong to services and are not stored on the vehicle; 104
    // stands in the workshop.
    struct Row {
        const char* numero;
        const char* modele;
        const char* categorie;
        const char* statut;
        double km;
        double entretien;
        const char* affectation;
        std::vector<std::string> busFiles;
    };
    const Row rows[] = {
        {"101",
         "IVECO Crossway POP",
         "interurbains",
         "Disponible",
         27450,
         30000,
         "Dépôt Nord",
         {"vehicles/exemple/exemple.bus"}},
        {"102", "Heuliez Crealis CNG 12", "standards", "Disponible", 10018.7, 15000, "Dépôt Centre", {}},
        {"103", "Mercedes-Benz Citaro", "standards", "Disponible", 28500, 30000, "Dépôt Nord", {}},
        {"104", "IVECO Urbanway 12", "standards", "Atelier", 48700, 49000, "Atelier", {}},
        {"105", "MAN Lion’s City", "standards", "Disponible", 74000, 80000, "Dépôt Centre", {}},
    };
    for (const auto& r : rows) {
        Vehicle v;
        v.numero = r.numero;
        v.modele = r.modele;
        v.categorie = r.categorie;
        v.statutPermanent = "Disponible";
        v.statut = r.statut;
        v.kilometrageTotal = r.km;
        v.prochainEntretien = r.entretien;
        v.affectation = r.affectation;
        v.fichiersBus = r.busFiles;
        InsertVehicle(c, v, seed.now);
    }
}

}  // namespace norvale::server::fleet
