#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/http/message.h"
#include "cloud/server/store/store.h"
#include "common/protocol.h"

namespace norvale::server::driving {

// The status words the engine reports (unaccented, exact).
namespace status = protocol::status;

// An open service may be closed from another PC once no report has arrived
// for this long: its engine is taken to be gone.
inline constexpr std::int64_t kRecoverableAfterSeconds = 30;

// How a service ended.
inline constexpr std::string_view kClosedByReport = "releve";
inline constexpr std::string_view kClosedByRecovery = "recuperation";

// A driver's service on a fleet vehicle. Open while `dateFin` is empty: the
// vehicle and the driver's account are locked to it.
struct Service {
    std::int64_t id = 0;
    std::string serviceId;  // hyphenated lower-case GUID, chosen by the engine
    std::int64_t accountId = 0;
    std::int64_t vehicleId = 0;
    std::string numero;  // fleet number
    std::string modele;
    std::string numeroOmsi;
    std::string fichierBus;
    bool conflitConfirme = false;
    std::string statut;    // the last status reported
    std::int64_t seq = 0;  // the last report acknowledged (0: none yet)
    double km = 0;         // confirmed kilometres of this service
    std::int64_t dateDebut = 0;
    std::int64_t dernierReleve = 0;  // the start, or the last report received
    std::optional<std::int64_t> dateFin;
    std::string cloture;  // kClosedByReport, kClosedByRecovery, or empty while open

    bool Open() const { return !dateFin; }
    // No report for kRecoverableAfterSeconds.
    bool Recoverable(std::int64_t now) const { return Open() && now - dernierReleve >= kRecoverableAfterSeconds; }
};

std::optional<Service> FindService(store::Connection& c, std::string_view serviceId);
// The same inside a write, its row (and its vehicle's) locked until the commit:
// a report or a closing sent again to another server instance waits for the
// first and then sees what it did.
std::optional<Service> LockService(store::Connection& c, std::string_view serviceId);
std::optional<Service> OpenServiceOfAccount(store::Connection& c, std::int64_t accountId);
std::optional<Service> OpenServiceOfVehicle(store::Connection& c, std::int64_t vehicleId);
std::vector<Service> OpenServices(store::Connection& c);
// Latest first, at most `limit`.
std::vector<Service> ServicesOfAccount(store::Connection& c, std::int64_t accountId, int limit);

// Inserts an open service ("En service", seq 0, 0 km) and returns it.
Service InsertService(store::Connection& c, const Service& s, std::int64_t now);
// Records an accepted report; "Disponible" closes the service.
void RecordReport(store::Connection& c, Service& s, std::int64_t seq, double km, std::string_view statut,
                  std::int64_t now);
// Marks that the service's engine is still there (a report sent again).
void TouchService(store::Connection& c, Service& s, std::int64_t now);
// Closes an open service with its confirmed kilometres: the vehicle's counter
// grows by them, exactly once, and the vehicle and the account are free again.
void CloseService(store::Connection& c, Service& s, std::string_view how, std::int64_t now);

// The canonical status word for `text` (letter case ignored), or nothing.
std::optional<std::string_view> CanonicalStatus(std::string_view text);

// The canonical hyphenated lower-case form of a 36-character GUID, or nothing.
std::optional<std::string> CanonicalServiceId(std::string_view text);

}  // namespace norvale::server::driving
