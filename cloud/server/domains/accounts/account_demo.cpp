/*
 * Seeds a store with a fixed table of demonstration accounts and names those that can sign in.
 * Both functions read the same table and the same flag, so the identifiers returned by one are
 * those for which the other looks up a password hash in the seed. A caller therefore asks for the
 * names, prepares a hash under each, and then seeds.
 */
#include "cloud/server/domains/accounts/account_demo.h"

#include "cloud/server/domains/accounts/account_records.h"

namespace norvale::server::accounts {

namespace {

struct DemoAccount {
    auth::Role role;
    bool direction;
    const char* identifiant;
    const char* nom;
    const char* email;
    bool signsIn;  // false: invited, pending
};

constexpr DemoAccount kAccounts[] = {
    {auth::Role::Administrateur, true, "direction", "Direction démo", "direction@demo.norvale.example", true},
    {auth::Role::Administrateur, false, "admin-demo", "Admin démo", "admin@demo.norvale.example", true},
    {auth::Role::Conducteur, false, "conducteur01", "Conducteur 01", "conducteur01@demo.norvale.example", true},
    {auth::Role::Conducteur, false, "conducteur02", "Conducteur 02", "conducteur02@demo.norvale.example", false},
};

}  // namespace

std::vector<std::string> DemoSignInIdentifiers() {
    std::vector<std::string> out;
    for (const auto& a : kAccounts) {
        if (a.signsIn) out.emplace_back(a.identifiant);
    }
    return out;
}

void SeedDemoAccounts(store::Connection& c, const DemoSeed& seed) {
    for (const auto& a : kAccounts) {
        NewAccount n{a.role, a.direction, a.identifiant, a.nom, a.email, std::nullopt};
        // Left unset for a pending account, which makes Insert store it as inactive with its
        // invitation waiting.
        if (a.signsIn) n.passwordHash = seed.passwordHashes.at(a.identifiant);
        const auto id = Insert(c, n, seed.now);
        // The active demonstration accounts have proved their address.
        if (a.signsIn) c.Execute("UPDATE comptes SET email_verifie = 1 WHERE id = ?", {id});
    }
}

}  // namespace norvale::server::accounts
