#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/http/message.h"
#include "cloud/server/store/store.h"

namespace norvale::server::driving {

// A driver's identification mode: which associations the engine matches.
inline constexpr std::string_view kModeAutomatique = "automatique";
inline constexpr std::string_view kModePersonnel = "personnel";
inline constexpr std::string_view kModeCommun = "commun";
inline constexpr std::string_view kModes[] = {kModeAutomatique, kModePersonnel, kModeCommun};

// An OMSI bus as the engine reports it, in the engine's normalised form:
// trimmed, lower case, backslashes turned into slashes.
struct OmsiPair {
    std::string numeroOmsi;
    std::string fichierBus;
    friend bool operator==(const OmsiPair&, const OmsiPair&) = default;
};

// `numero_omsi` and `fichier_bus` of a body (or of its `avant`/`apres`),
// normalised. Refusal 400 for a pair the engine could never report: an empty
// number or one longer than 32 characters, a file that does not end in
// ".bus" or is longer than 300 characters, control characters.
OmsiPair PairFromBody(const http::Json& body);

// One association of an OMSI bus with a fleet vehicle: common (kept by
// administrators, for every driver) or personal (one driver's).
struct Association {
    std::int64_t id = 0;
    std::int64_t vehicleId = 0;
    std::string numero;  // fleet number
    std::string modele;
    OmsiPair pair;
    bool personal = false;
};

// The stored mode, "automatique" when the driver never chose one.
std::string ModeOf(store::Connection& c, std::int64_t accountId);
void SetMode(store::Connection& c, std::int64_t accountId, std::string_view mode, std::int64_t now);

// In fleet-number order, then by OMSI number and file.
std::vector<Association> CommonAssociations(store::Connection& c);
std::vector<Association> PersonalAssociations(store::Connection& c, std::int64_t accountId);

// The associations the engine matches for this driver, by the driver's mode:
// "personnel": the driver's personal associations only; "commun": the common
// ones only; "automatique": both, except that a personal association takes
// precedence: for an OMSI bus (number and file) the driver has personally
// associated, the common associations of that same bus are left out.
std::vector<Association> ApplicableAssociations(store::Connection& c, std::int64_t accountId);

// The applicable associations of one OMSI bus, by the same rule, without
// reading the others: what a service start checks.
std::vector<Association> ApplicableAssociations(store::Connection& c, std::int64_t accountId, const OmsiPair& pair);

// The common associations of one OMSI bus (normally one at most).
std::vector<Association> CommonAssociationsOf(store::Connection& c, const OmsiPair& pair);

// The row the engine and the pages read: numero, numero_omsi, fichier_bus, modele.
http::Json AssociationRow(const Association& a);

}  // namespace norvale::server::driving
