#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/auth/sessions.h"
#include "cloud/server/http/message.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"

namespace norvale::server::accounts {

// Driver and administrator accounts share one table and one identifier
// namespace (identifiers compare without letter case), so a sign-in needs no
// role: the identifier says whose account it is.
struct Account {
    std::int64_t id = 0;
    std::string identifiant;
    auth::Role role = auth::Role::Conducteur;
    bool direction = false;  // the management account ("Direction")
    std::string nomAffiche;
    std::string email;
    bool emailVerifie = false;
    bool actif = false;
    bool invitationEnAttente = false;
    std::optional<std::string> motDePasse;  // argon2id; none until the holder sets one
    std::string matricule;
    std::int64_t dateCreation = 0;
    std::optional<std::int64_t> derniereConnexion;

    // "Direction" for the management account, "Administrateur" for a delegated
    // one, empty for a driver.
    std::string Niveau() const;
};

struct NewAccount {
    auth::Role role = auth::Role::Conducteur;
    bool direction = false;
    std::string identifiant;
    std::string nomAffiche;
    std::string email;
    // Set: the account is active at once (command line, demonstration).
    // Unset: it waits for its holder to accept the invitation.
    std::optional<std::string> passwordHash;
};

void AddAccountSchema(store::Schema& schema);

std::optional<Account> FindByIdentifiant(store::Connection& c, std::string_view identifiant);
std::optional<Account> FindById(store::Connection& c, std::int64_t id);
// Direction first, then in creation order.
std::vector<Account> ListByRole(store::Connection& c, auth::Role role);
bool IdentifiantTaken(store::Connection& c, std::string_view identifiant, std::int64_t exceptId = 0);

// Refusal 409 when the identifier is taken. Returns the new account's id.
std::int64_t Insert(store::Connection& c, const NewAccount& account, std::int64_t now);

// Refusal 400 with a French text unless the identifier, the display name and
// (when required or given) the address are acceptable. Returns them trimmed
// in that order through the out parameters.
void CheckIdentity(std::string& identifiant, std::string& nomAffiche, std::string* email, bool emailRequired);

}  // namespace norvale::server::accounts
