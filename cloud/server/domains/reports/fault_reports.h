#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/store/store.h"

namespace norvale::server::reports {

// The gravities and the fault categories of the report form, as it sends
// them; categories keep this order wherever they are stored or shown.
inline constexpr std::string_view kGravities[] = {"Mineure", "Importante", "Critique"};
struct Category {
    std::string_view code;   // sent and stored
    std::string_view label;  // shown
};
inline constexpr Category kCategories[] = {
    {"Moteur / propulsion", "Moteur / propulsion"},
    {"Freinage", "Freinage"},
    {"Boite de vitesses", "Boîte de vitesses"},
    {"Eclairage / clignotants", "Éclairage / clignotants"},
    {"Portes voyageurs", "Portes voyageurs"},
    {"Pneumatiques", "Pneumatiques"},
    {"Chauffage / climatisation", "Chauffage / climatisation"},
    {"Electricite / batterie", "Électricité / batterie"},
    {"Equipement interieur", "Équipement intérieur"},
    {"Autre", "Autre"},
};

// Processing states, stored exactly so: the ticket list filters on these
// texts, same case and accents.
inline constexpr std::string_view kNew = "Nouveau";
inline constexpr std::string_view kInProgress = "En cours";
inline constexpr std::string_view kResolved = "Resolu";

struct FaultReport {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    std::string identifiant;  // read only: the reporting driver
    std::string nomAffiche;   // read only
    std::string requeteId;    // the form's request GUID, canonical form
    std::int64_t vehicleId = 0;
    std::string numero;  // read only
    std::string modele;  // read only
    std::string gravite;
    std::vector<std::string> categories;  // codes, in table order
    std::string commentaire;
    std::string statut;
    std::string compteRendu;  // the last processing comment
    std::int64_t dateCreation = 0;

    // Same vehicle, gravity, categories and comment: what a resend must repeat.
    bool SameContent(const FaultReport& other) const {
        return numero == other.numero && gravite == other.gravite && categories == other.categories &&
               commentaire == other.commentaire;
    }
};

std::optional<FaultReport> FindReport(store::Connection& c, std::int64_t id);
std::optional<FaultReport> FindByRequest(store::Connection& c, std::int64_t accountId, std::string_view requeteId);
// Latest first, at most `limit`; every driver's when `accountId` is empty.
std::vector<FaultReport> LatestReports(store::Connection& c, std::optional<std::int64_t> accountId, int limit);
bool AccountHasReports(store::Connection& c, std::int64_t accountId);

// Stored "Nouveau"; returns the new report's id.
std::int64_t InsertReport(store::Connection& c, const FaultReport& r, std::int64_t now);
void SetProcessing(store::Connection& c, std::int64_t id, std::string_view statut, const std::string& compteRendu,
                   std::int64_t now);

}  // namespace norvale::server::reports
