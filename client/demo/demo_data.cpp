/*
 * Builds invented fleet and dashboard records from literals, without any Cloud read. The two
 * results are tied by fleet number: the services, reports, garage stay, follow-up and
 * identification in the payload name vehicles 101 to 104 of the fleet. Nothing checks that link,
 * so a number changed in one function has to be changed in the other.
 */
#include "client/demo/demo_data.h"

#include <string_view>

namespace norvale::client {

namespace {

// Numbers with a decimal point stay exact decimals, as the Cloud sends them.
Decimal Dec(std::string_view text) { return *Decimal::Parse(text); }

// km is a Value so that a row can pass either a whole number (27450) or an exact decimal
// (Dec("10018.7")). It is taken by value and moved on into the record.
Record Vehicle(const char* numero, const char* modele, const char* categorie, const char* statut, Value km,
               int entretien, const char* affectation, int suiviLive) {
    return D("numero", numero, "modele", modele, "categorie", categorie, "statut", statut, "kilometrage_total",
             std::move(km), "prochain_entretien", entretien, "affectation", affectation, "suivi_live", suiviLive);
}

}  // namespace

std::vector<Record> DemoFleet() {
    Record current =
        Vehicle("102", "Heuliez Crealis CNG 12", "Standard", "En service", Dec("10018.7"), 15000, "Dépôt Centre", 1);
    // Vehicle 102 alone carries this key. The other rows lack it rather than holding 0, so a
    // reader must cope with its absence.
    current.Set("ma_conduite", 1);
    return {
        Vehicle("101", "IVECO Crossway POP", "Interurbain", "Disponible", 27450, 30000, "Dépôt Nord", 0),
        std::move(current),
        Vehicle("103", "Mercedes-Benz Citaro", "Standard", "Disponible", 28500, 30000, "Dépôt Nord", 0),
        Vehicle("104", "IVECO Urbanway 12", "Standard", "Atelier", 48700, 49000, "Atelier", 0),
        Vehicle("105", "MAN Lion\u2019s City", "Standard", "En pause", 74000, 80000, "Dépôt Centre", 1),
    };
}

Record DemoPayload() {
    List services{
        D("numero", "102", "modele", "Crealis CNG", "km_local", Dec("42.8"), "date_maj", "04/12/2026 14:32", "etat",
          "En service"),
        D("numero", "101", "modele", "Crossway POP", "km_local", Dec("25.2"), "date_maj", "03/12/2026 17:20", "etat",
          "Terminé"),
    };
    List signalements{
        D("numero", "104", "gravite", "Majeure", "statut", "En cours", "date_creation", "04/12/2026 13:56",
          "commentaire", "Porte avant à vérifier", "identifiant", "conducteur-démo"),
        D("numero", "103", "gravite", "Mineure", "statut", "Resolu", "date_creation", "03/12/2026 12:45", "commentaire",
          "Éclairage intérieur", "identifiant", "conducteur-démo"),
    };
    List conducteurs{
        D("identifiant", "conducteur01", "nom_affiche", "Conducteur 01", "actif", 1, "invitation_en_attente", 0,
          "email_verifie", 1),
        D("identifiant", "conducteur02", "nom_affiche", "Conducteur 02", "actif", 0, "invitation_en_attente", 1,
          "email_verifie", 0),
    };
    // An empty date_sortie stands for a stay that is still open, in step with the "Atelier" status
    // of vehicle 104 in DemoFleet.
    List passages{
        D("numero", "104", "modele", "IVECO Urbanway 12", "date_entree", "04/12/2026 14:00", "motif_entree",
          "Contrôle porte avant", "date_sortie", ""),
    };
    List interventions{
        D("numero", "104", "date_evenement", "04/12/2026 14:00", "statut_avant", "Nouveau", "statut_apres", "En cours",
          "responsable", "Admin démo", "commentaire", "Contrôle planifié"),
    };
    List identifications{
        D("numero", "101", "numero_omsi", "101", "modele", "IVECO Crossway POP", "fichier_bus",
          "vehicles/exemple/exemple.bus"),
    };
    // The totals are literals, not sums of the services listed: those add up to 42.8 + 25.2 = 68.0
    // km over two services, against 642.5 km over 12 here.
    return D("km_total", Dec("642.5"), "nombre_services", 12, "services", std::move(services), "signalements",
             std::move(signalements), "conducteurs", std::move(conducteurs), "passages", std::move(passages),
             "interventions", std::move(interventions), "identifications", std::move(identifications));
}

}  // namespace norvale::client
