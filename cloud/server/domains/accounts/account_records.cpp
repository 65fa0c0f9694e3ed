/*
 * Defines the account, session and link tables and the shared ways to read, create and check
 * accounts. Lookups that return whole accounts share one column list and one row converter, which
 * must stay in step. Insert decides between an active and an invited account from the presence of
 * a password hash. CheckIdentity is separate from it: Insert does not validate the texts it is
 * given, so a caller handling typed input checks them first.
 */
#include "cloud/server/domains/accounts/account_records.h"

#include <cstdio>

#include "cloud/server/app/text_rules.h"

namespace norvale::server::accounts {

std::string Account::Niveau() const {
    if (role != auth::Role::Administrateur) return {};
    return direction ? "Direction" : "Administrateur";
}

// The NOCASE collation on identifiant governs both its UNIQUE constraint and plain comparisons
// with it, so "Admin-Demo" and "admin-demo" are the same identifier. AUTOINCREMENT keeps the id of
// a deleted account from being given out again, and with it the staff number built from that id.
// Sessions and links refer to their account with ON DELETE CASCADE, which SQLite applies while
// foreign key enforcement is on.
void AddAccountSchema(store::Schema& schema) {
    schema.Add("comptes", {{1, R"sql(
CREATE TABLE comptes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  identifiant TEXT NOT NULL UNIQUE COLLATE NOCASE,
  role TEXT NOT NULL CHECK (role IN ('conducteur', 'administrateur')),
  direction INTEGER NOT NULL DEFAULT 0 CHECK (direction IN (0, 1)),
  nom_affiche TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  email_verifie INTEGER NOT NULL DEFAULT 0,
  actif INTEGER NOT NULL DEFAULT 0,
  invitation_en_attente INTEGER NOT NULL DEFAULT 0,
  mot_de_passe TEXT,
  matricule TEXT NOT NULL DEFAULT '',
  date_creation INTEGER NOT NULL,
  derniere_connexion INTEGER,
  CHECK (direction = 0 OR role = 'administrateur')
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  jeton_empreinte TEXT NOT NULL UNIQUE,
  compte_id INTEGER NOT NULL REFERENCES comptes (id) ON DELETE CASCADE,
  date_creation INTEGER NOT NULL,
  derniere_activite INTEGER NOT NULL,
  adresse TEXT NOT NULL DEFAULT ''
);
CREATE INDEX sessions_compte ON sessions (compte_id);
CREATE INDEX sessions_activite ON sessions (derniere_activite);
CREATE TABLE liens_compte (
  id INTEGER PRIMARY KEY,
  jeton_empreinte TEXT NOT NULL UNIQUE,
  compte_id INTEGER NOT NULL REFERENCES comptes (id) ON DELETE CASCADE,
  objet TEXT NOT NULL CHECK (objet IN ('activation', 'recuperation')),
  date_creation INTEGER NOT NULL,
  date_expiration INTEGER NOT NULL,
  date_utilisation INTEGER
);
CREATE INDEX liens_compte_compte ON liens_compte (compte_id);
)sql"}});
}

namespace {

// FromRow reads these columns by position, so adding or moving one means renumbering there. The
// trailing space lets a WHERE clause be appended directly.
constexpr std::string_view kColumns =
    "SELECT id, identifiant, role, direction, nom_affiche, email, email_verifie, actif, invitation_en_attente,"
    " mot_de_passe, matricule, date_creation, derniere_connexion FROM comptes ";

Account FromRow(const store::Row& r) {
    Account a;
    a.id = r.Int(0);
    a.identifiant = r.Text(1);
    // The table's CHECK admits two role names; should a value fail to parse, the account is read
    // as a driver and gains no administrator rights.
    a.role = auth::ParseRole(r.Text(2)).value_or(auth::Role::Conducteur);
    a.direction = r.Int(3) != 0;
    a.nomAffiche = r.Text(4);
    a.email = r.Text(5);
    a.emailVerifie = r.Int(6) != 0;
    a.actif = r.Int(7) != 0;
    a.invitationEnAttente = r.Int(8) != 0;
    a.motDePasse = r.OptionalText(9);
    a.matricule = r.Text(10);
    a.dateCreation = r.Int(11);
    // Stays unset for an account that has not signed in yet.
    if (!r.IsNull(12)) a.derniereConnexion = r.Int(12);
    return a;
}

// The condition is pasted into the statement as SQL, so it must be fixed text, with values bound
// through the parameters.
std::optional<Account> FindOne(store::Connection& c, std::string_view where, std::initializer_list<store::Param> p) {
    return c.QueryOne(std::string(kColumns) + std::string(where), p, FromRow);
}

}  // namespace

std::optional<Account> FindByIdentifiant(store::Connection& c, std::string_view identifiant) {
    return FindOne(c, "WHERE identifiant = ?", {identifiant});
}

std::optional<Account> FindById(store::Connection& c, std::int64_t id) { return FindOne(c, "WHERE id = ?", {id}); }

std::vector<Account> ListByRole(store::Connection& c, auth::Role role) {
    return c.QueryAll(std::string(kColumns) + "WHERE role = ? ORDER BY direction DESC, id", {auth::RoleName(role)},
                      FromRow);
}

// exceptId leaves out the account being renamed, so it does not collide with itself. The default 0
// excludes nobody, because generated ids start at 1.
bool IdentifiantTaken(store::Connection& c, std::string_view identifiant, std::int64_t exceptId) {
    return c.QueryInt("SELECT 1 FROM comptes WHERE identifiant = ? AND id <> ?", {identifiant, exceptId}).has_value();
}

std::int64_t Insert(store::Connection& c, const NewAccount& a, std::int64_t now) {
    // Gives the caller a readable refusal; the UNIQUE constraint still stands behind it.
    if (IdentifiantTaken(c, a.identifiant)) throw http::Refusal(409, "Cet identifiant est déjà utilisé.");
    // Fills two opposite columns: with a hash actif is 1 and invitation_en_attente 0, without one
    // it is the reverse.
    const bool active = a.passwordHash.has_value();
    const auto id = c.QueryInt(
        "INSERT INTO comptes (identifiant, role, direction, nom_affiche, email, email_verifie, actif,"
        " invitation_en_attente, mot_de_passe, date_creation) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?) RETURNING id",
        {a.identifiant, auth::RoleName(a.role), a.direction, a.nomAffiche, a.email, active, !active, a.passwordHash,
         now});
    // The staff number follows the account number: C00012 for a driver, A00003 for an administrator.
    char matricule[32];
    // Five digits is a minimum width, not a limit: id 12 gives C00012 and id 123456 gives C123456.
    // The longest 64-bit id still fits the buffer.
    std::snprintf(matricule, sizeof matricule, "%c%05lld", a.role == auth::Role::Conducteur ? 'C' : 'A',
                  static_cast<long long>(*id));
    // The number depends on the generated id, hence a second statement; until it runs the row
    // holds an empty matricule.
    c.Execute("UPDATE comptes SET matricule = ? WHERE id = ?", {std::string(matricule), *id});
    return *id;
}

void CheckIdentity(std::string& identifiant, std::string& nomAffiche, std::string* email, bool emailRequired) {
    // Trimmed before the tests, so what is measured is what gets stored. The caller's strings are
    // changed even when a refusal follows.
    identifiant = Trimmed(identifiant);
    nomAffiche = Trimmed(nomAffiche);
    if (!IsIdentifier(identifiant)) {
        throw http::Refusal(400, "Identifiant invalide : 3 à 32 caractères parmi lettres, chiffres, « _ » et « - ».");
    }
    const auto n = TextLength(nomAffiche);
    if (n < 2 || n > 80 || HasControlCharacters(nomAffiche)) {
        throw http::Refusal(400, "Nom affiché invalide : 2 à 80 caractères.");
    }
    // A null pointer means the form has no address field, as with the profile form. An empty
    // address passes when it is not required.
    if (email) {
        *email = Trimmed(*email);
        if ((emailRequired || !email->empty()) && !IsEmailAddress(*email)) {
            throw http::Refusal(400, "Adresse email invalide.");
        }
    }
}

}  // namespace norvale::server::accounts
