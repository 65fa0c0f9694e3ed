/*
 * Prepares the demonstration company: one function reads a complete set of passwords from a text
 * file, the other fills an empty database. The seeding function hashes a password for each sign-in
 * account first, then runs the domains' seeders inside a single write. Both work from the same
 * list of known identifiers, and the clear passwords go back to the caller while the seeders
 * receive only hashes.
 */
#include "cloud/server/app/demo_company.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "cloud/server/app/domains.h"
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_demo.h"

namespace norvale::server {

std::map<std::string, std::string> ReadDemoPasswords(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Fichier de mots de passe illisible : " + file.string());
    const auto known = accounts::DemoSignInIdentifiers();
    std::map<std::string, std::string> out;
    std::string line;
    // Counts skipped lines too, so the number in an error message matches the line in the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is opened in binary mode, so a CRLF ending would otherwise leave its carriage
        // return at the end of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Trimmed(line).empty() || Trimmed(line).front() == '#') continue;
        // Only the first "=" separates, and only the identifier is trimmed: "chef = abc=12345"
        // gives "chef" and the ten characters " abc=12345", leading space included.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            throw std::runtime_error("Ligne " + std::to_string(number) + " : « identifiant=mot de passe » attendu.");
        }
        const std::string id = Trimmed(line.substr(0, eq));
        const std::string password = line.substr(eq + 1);
        if (std::find(known.begin(), known.end(), id) == known.end()) {
            throw std::runtime_error("Ligne " + std::to_string(number) + " : compte de démonstration inconnu « " + id +
                                     " ».");
        }
        if (!IsAcceptablePassword(password)) {
            throw std::runtime_error("Ligne " + std::to_string(number) + " : le mot de passe de " + id +
                                     " doit compter de 8 à 128 caractères.");
        }
        // An identifier given twice keeps the password of its last line.
        out[id] = password;
    }
    for (const auto& id : known) {
        if (!out.contains(id)) throw std::runtime_error("Mot de passe absent pour le compte « " + id + " ».");
    }
    return out;
}

std::map<std::string, std::string> SeedDemoCompany(store::Store& store, const auth::PasswordHasher& hasher,
                                                   const Clock& clock,
                                                   const std::map<std::string, std::string>& passwords) {
    bool empty = true;
    store.Read([&](store::Connection& c) {
        empty = !c.QueryInt("SELECT 1 FROM comptes LIMIT 1") && !c.QueryInt("SELECT 1 FROM vehicules LIMIT 1");
    });
    if (!empty)
        throw std::runtime_error(
            "La base contient déjà des comptes ou des véhicules : seed-demo demande une base vide.");

    std::map<std::string, std::string> clear;
    DemoSeed seed;
    seed.now = clock.UnixSeconds();
    for (const auto& id : accounts::DemoSignInIdentifiers()) {
        const auto given = passwords.find(id);
        clear[id] = given != passwords.end() ? given->second : auth::NewReadablePassword();
        // Hashing is done before the write starts, so the transaction does not last as long as the
        // hashing of every account.
        seed.passwordHashes[id] = hasher.Hash(clear[id]);
    }
    store.WriteAndWait([&](store::Connection& c) {
        for (const auto& seeder : DemoSeeders()) seeder(c, seed);
    });
    return clear;
}

}  // namespace norvale::server
