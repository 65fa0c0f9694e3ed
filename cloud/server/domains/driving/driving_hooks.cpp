#include <map>

#include "cloud/server/domains/driving/driving.h"
#include "cloud/server/domains/driving/services.h"

namespace norvale::server::driving {

void InstallDrivingHooks(Context& ctx) {
    // /api/parc shows the live state of each open service over the stored
    // state: its last reported status, `suivi_live` while the vehicle is
    // locked to it, and `ma_conduite` for the caller's own.
    ctx.fleetHooks.overlays.push_back([](store::Connection& c, const auth::Principal& caller, http::Json& vehicules) {
        std::map<std::string, Service> open;
        for (auto& s : OpenServices(c)) open.emplace(s.numero, std::move(s));
        for (auto& row : vehicules) {
            const auto found = open.find(row.value("numero", std::string()));
            if (found == open.end()) continue;
            row["statut"] = found->second.statut;
            row["suivi_live"] = 1;
            row["ma_conduite"] = found->second.accountId == caller.accountId ? 1 : 0;
        }
    });
    ctx.fleetHooks.modifyGuards.push_back(
        [](store::Connection& c, std::int64_t vehicleId) -> std::optional<std::string> {
            if (!OpenServiceOfVehicle(c, vehicleId)) return std::nullopt;
            return "Véhicule en service : modification bloquée jusqu’à la fin du service.";
        });
    ctx.accountHooks.identifierChangeGuards.push_back(
        [](store::Connection& c, std::int64_t accountId) -> std::optional<std::string> {
            if (!OpenServiceOfAccount(c, accountId)) return std::nullopt;
            return "Identifiant verrouillé pendant votre service en cours : terminez-le d’abord.";
        });
    // A suspension ends the driver's sessions: the engine could then neither
    // report nor close the service, and the vehicle would stay locked to it.
    ctx.accountHooks.suspendGuards.push_back(
        [](store::Connection& c, std::int64_t accountId) -> std::optional<std::string> {
            const auto open = OpenServiceOfAccount(c, accountId);
            if (!open) return std::nullopt;
            return "Suspension impossible pendant le service en cours de ce conducteur (véhicule " + open->numero +
                   ") : attendez la fin du service.";
        });
    // Services are the company's record of who drove what: an account that
    // has any is suspended, never deleted.
    ctx.accountHooks.historyChecks.push_back([](store::Connection& c, std::int64_t accountId) {
        return c.QueryInt("SELECT 1 FROM services WHERE compte_id = ? LIMIT 1", {accountId}).has_value();
    });
}

}  // namespace norvale::server::driving
