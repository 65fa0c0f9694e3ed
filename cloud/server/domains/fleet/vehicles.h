#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/http/message.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"

namespace norvale::server::fleet {

// Category codes and permanent states an administrator may choose.
inline constexpr std::string_view kCategories[] = {"standards", "articules", "interurbains", "reserve"};
inline constexpr std::string_view kPermanentStates[] = {"Disponible", "Immobilise", "A verifier"};
// The permanent state of a vehicle a service may start on.
inline constexpr std::string_view kAvailableState = kPermanentStates[0];
// The state a workshop entry gives a vehicle; such a vehicle is not edited through its record.
inline constexpr std::string_view kWorkshopState = "Atelier";

// A fleet vehicle. `statut` is its stored current state: the permanent state,
// or a state another domain set (the workshop's "Atelier"); the live state of
// a service is laid over it when the fleet is read.
struct Vehicle {
    std::int64_t id = 0;
    std::string numero;
    std::string modele;
    std::string categorie;
    std::string statutPermanent;
    std::string statut;
    double kilometrageTotal = 0;
    double prochainEntretien = 0;
    std::string affectation;
    std::vector<std::string> fichiersBus;  // compatible bus files, normalised
    std::int64_t dateMaj = 0;
};

void AddFleetSchema(store::Schema& schema);

// In fleet-number order (shorter numbers first, so "999" comes before "1000").
std::vector<Vehicle> ListVehicles(store::Connection& c);
std::optional<Vehicle> FindVehicle(store::Connection& c, std::string_view numero);
// Refusal 409 when the number exists. Returns the new vehicle's id.
std::int64_t InsertVehicle(store::Connection& c, const Vehicle& v, std::int64_t now);
void SetBusFiles(store::Connection& c, std::int64_t vehicleId, const std::vector<std::string>& files);
// Sets the stored current state (the workshop's "Atelier", or the permanent state back).
void SetCurrentState(store::Connection& c, std::int64_t vehicleId, std::string_view statut, std::int64_t now);
// Sets `prochain_entretien` (the logbook's due item does).
void SetNextMaintenance(store::Connection& c, std::int64_t vehicleId, double km, std::int64_t now);
// The counter as /api/parc shows it (at most three decimals).
double ShownKilometres(double km);

// A vehicle row as /api/parc shows it, before any live state is laid over it.
http::Json VehicleRow(const Vehicle& v);

// The form in which the engine reports OMSI texts and in which they are
// stored: trimmed, lower case, backslashes turned into slashes.
std::string NormalisedOmsiText(std::string_view text);

bool IsFleetNumber(std::string_view text);  // "^[0-9]{3,7}$"

}  // namespace norvale::server::fleet
