#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"

namespace norvale::server {

// Passwords of the demonstration accounts, read from a file of
// "identifiant=mot de passe" lines ("#" comments and blank lines ignored).
// Throws std::runtime_error (French) for an unreadable file, a malformed line,
// an unknown identifier, a missing account or a password outside 8 to 128
// characters.
std::map<std::string, std::string> ReadDemoPasswords(const std::filesystem::path& file);

// Fills an empty database with the demonstration company (every domain's
// share, in one write). Passwords come from `passwords` when given, else are
// generated at random. Returns each sign-in account's identifier and
// password. Throws std::runtime_error when the database already holds accounts
// or vehicles.
std::map<std::string, std::string> SeedDemoCompany(store::Store& store, const auth::PasswordHasher& hasher,
                                                   const Clock& clock,
                                                   const std::map<std::string, std::string>& passwords);

}  // namespace norvale::server
