/*
 * Decides from the route and the presence of a body whether a call may be sent and in which form.
 * ClassifyCall tests the two session routes first, then looks in the write list or the read list,
 * with a digit pattern as the one addition to the reads. The tables are constant, so threads can
 * call these functions at the same time.
 */
#include "cloud/client/routes.h"

#include <algorithm>
#include <array>

#include "common/protocol.h"

namespace norvale::cloud {

namespace {

// A route may stand in both tables, as "/api/signalements" does; the body then decides between
// read and write.
constexpr std::array<std::string_view, 14> kReadRoutes = {
    "/api/parc",
    "/api/me",
    "/api/me/profil",
    "/api/admin/verifier",
    "/api/conducteur/statistiques",
    "/api/conducteur/synchronisation",
    "/api/conducteur/associations-personnelles",
    "/api/signalements",
    "/api/admin/signalements",
    "/api/admin/conducteurs",
    "/api/admin/administrateurs",
    "/api/admin/atelier",
    "/api/admin/interventions/historique",
    "/api/admin/associations",
};

constexpr std::array<std::string_view, 21> kWriteRoutes = {
    "/api/me/profil",
    "/api/me/mot-de-passe",
    "/api/conducteur/associations-personnelles",
    "/api/signalements",
    "/api/admin/signalements/traiter",
    "/api/admin/conducteurs",
    "/api/admin/conducteurs/envoyer-lien",
    "/api/admin/conducteurs/etat",
    "/api/admin/conducteurs/supprimer",
    "/api/admin/administrateurs",
    "/api/admin/administrateurs/envoyer-lien",
    "/api/admin/administrateurs/etat",
    "/api/admin/atelier/entree",
    "/api/admin/atelier/sortie",
    "/api/admin/associations",
    "/api/admin/associations/modifier",
    "/api/admin/parc/ajouter",
    "/api/admin/parc/modifier",
    "/api/admin/carnet/operation",
    "/api/admin/carnet/echeance",
    "/api/admin/carnet/alertes-discord",
};

constexpr std::string_view kLogbookPrefix = "/api/admin/carnet?numero=";

bool Listed(std::span<const std::string_view> list, std::string_view route) {
    return std::find(list.begin(), list.end(), route) != list.end();
}

}  // namespace

std::span<const std::string_view> ReadRoutes() { return kReadRoutes; }
std::span<const std::string_view> WriteRoutes() { return kWriteRoutes; }

// "1042" after the prefix is accepted, "12" is too short. Because each character must be a digit,
// no further query parameter can follow the number.
bool IsLogbookRoute(std::string_view route) {
    if (!route.starts_with(kLogbookPrefix)) return false;
    const std::string_view number = route.substr(kLogbookPrefix.size());
    if (number.size() < 3 || number.size() > 7) return false;
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A sign-in without a body or a sign-out with one falls through to the tables, which do not hold
// these routes, and ends as Refused.
CallClass ClassifyCall(std::string_view route, bool hasBody) {
    if (route == protocol::kRouteLogin && hasBody) return CallClass::SignIn;
    if (route == protocol::kRouteLogout && !hasBody) return CallClass::SignOut;
    if (hasBody) return Listed(kWriteRoutes, route) ? CallClass::Write : CallClass::Refused;
    if (Listed(kReadRoutes, route) || IsLogbookRoute(route)) return CallClass::Read;
    return CallClass::Refused;
}

}  // namespace norvale::cloud
