/*
 * Fills a demonstration database with six fault reports filed by one driver, two in each
 * processing state. Each goes through InsertReport, and those past "Nouveau" also get
 * SetProcessing and a matching intervention signed by the administrator, as the processing route
 * does. The accounts and vehicles must exist beforehand: without either account nothing is
 * written, and a report whose vehicle is missing is skipped.
 */
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/fleet/interventions.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/reports/fault_reports.h"
#include "cloud/server/domains/reports/reports.h"
#include "common/guid.h"

namespace norvale::server::reports {

void SeedDemoReports(store::Connection& c, const DemoSeed& seed) {
    const auto driver = accounts::FindByIdentifiant(c, "conducteur01");
    const auto admin = accounts::FindByIdentifiant(c, "admin-demo");
    if (!driver || !admin) return;
    struct Demo {
        const char* numero;
        const char* gravite;
        std::vector<std::string> categories;
        const char* commentaire;
        int minutesAgo;
        std::string_view statut;
        const char* compteRendu;  // the processing, when not "Nouveau"
    };
    // These rows bypass the form's checks, so gravities and category codes must match the tables
    // in fault_reports.h, with categories in table order.
    const Demo demos[] = {
        {"105",
         "Mineure",
         {"Chauffage / climatisation", "Equipement interieur"},
         "Ventilation bruyante à l’arrière",
         30,
         kNew,
         ""},
        {"102", "Critique", {"Freinage"}, "Bruit de frottement au freinage", 60, kNew, ""},
        {"104", "Importante", {"Portes voyageurs"}, "Porte avant à vérifier", 4 * 60, kInProgress, "Contrôle planifié"},
        {"101",
         "Importante",
         {"Pneumatiques"},
         "Pneu avant droit sous-gonflé",
         26 * 60,
         kInProgress,
         "Passage en station de gonflage prévu"},
        {"103",
         "Mineure",
         {"Eclairage / clignotants"},
         "Éclairage intérieur",
         2 * 24 * 60,
         kResolved,
         "Ampoule remplacée au dépôt."},
        {"105",
         "Mineure",
         {"Autre"},
         "Rétroviseur droit desserré",
         3 * 24 * 60,
         kResolved,
         "Rétroviseur resserré et réglé."},
    };
    for (const auto& d : demos) {
        const auto vehicle = fleet::FindVehicle(c, d.numero);
        if (!vehicle) continue;
        FaultReport r;
        r.accountId = driver->id;
        // A new GUID for each report keeps the unique pair of account and request distinct, since
        // all six share one driver.
        r.requeteId = Guid::New().Hyphenated();
        r.vehicleId = vehicle->id;
        r.gravite = d.gravite;
        r.categories = d.categories;
        r.commentaire = d.commentaire;
        // Dates are in seconds: 26 * 60 minutes ago becomes 93,600 seconds before seed.now.
        const std::int64_t created = seed.now - std::int64_t{d.minutesAgo} * 60;
        const auto id = InsertReport(c, r, created);
        if (d.statut == kNew) continue;
        // Processing comes 20 minutes after creation. The youngest processed report is four hours
        // old, so this date stays before seed.now.
        const std::int64_t processed = created + std::int64_t{20} * 60;
        SetProcessing(c, id, d.statut, d.compteRendu, processed);
        fleet::Intervention i;
        i.vehicleId = vehicle->id;
        // Resolved reports are shown as going straight from "Nouveau" to "Resolu", a step the
        // processing route also accepts.
        i.statutAvant = kNew;
        i.statutApres = d.statut;
        i.accountId = admin->id;
        i.responsable = admin->nomAffiche;
        i.commentaire = d.compteRendu;
        i.origine = fleet::kFromReport;
        i.date = processed;
        fleet::RecordIntervention(c, i);
    }
}

}  // namespace norvale::server::reports
