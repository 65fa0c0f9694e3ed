/*
 * Describes launcher builds, stores them and serves the latest one as a catalogue entry.
 * DescribeRelease checks the fields and measures the file, throwing invalid_argument on the first
 * rule broken; it leaves `publishedAt` alone, so the caller sets it before Publish writes the row.
 * The catalogue route then looks up the highest build of the product asked for.
 */
#include "cloud/server/domains/releases/releases.h"

#include <stdexcept>

#include "cloud/server/app/text_rules.h"
#include "common/ascii.h"
#include "common/protocol.h"
#include "common/sha256.h"

namespace norvale::server::releases {

namespace {

using http::Json;

// What the client accepts: 1 KiB to 64 MiB launchers, a catalogue under 16 KiB.
constexpr std::int64_t kSmallestLauncher = 1024;
// 64 * 1024 * 1024 = 67,108,864 bytes, the figure the error message quotes. The messages below
// spell these limits out, so they must be changed along with the constants.
constexpr std::int64_t kLargestLauncher = 64LL * 1024 * 1024;
constexpr std::size_t kLongestNotes = 4000;

// Also applied to the catalogue's query parameter, so the names that can be published are exactly
// those that can be asked for. "app-linux-x64" passes; capitals, dots and underscores do not.
bool IsProductName(const std::string& p) {
    if (p.empty() || p.size() > 64) return false;
    for (const char c : p) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

}  // namespace

void AddReleaseSchema(store::Schema& schema) {
    // Build numbers are unique within a product, so two products may both have a build 12.
    schema.Add("versions", {{1, R"sql(
CREATE TABLE versions_application (
  id INTEGER PRIMARY KEY,
  produit TEXT NOT NULL,
  build INTEGER NOT NULL CHECK (build >= 0),
  version TEXT NOT NULL,
  notes TEXT NOT NULL,
  taille INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  url TEXT NOT NULL,
  date_publication INTEGER NOT NULL,
  UNIQUE (produit, build)
);
)sql"}});
}

Release DescribeRelease(const std::filesystem::path& launcher, std::string product, std::int64_t build,
                        const std::string& version, std::string notes, std::string url) {
    Release r;
    r.product = std::move(product);
    if (!IsProductName(r.product))
        throw std::invalid_argument("Produit invalide : lettres minuscules, chiffres et « - ».");
    // The upper bound is the largest signed 32-bit integer, although the field itself is 64 bits
    // wide.
    if (build < 0 || build > 2147483647) throw std::invalid_argument("Numéro de build invalide : de 0 à 2147483647.");
    r.build = build;
    r.version = Trimmed(version);
    // Measured after trimming, so a version made only of spaces counts as empty.
    if (r.version.empty() || TextLength(r.version) > 64 || HasControlCharacters(r.version)) {
        throw std::invalid_argument("Version invalide : 1 à 64 caractères.");
    }
    r.notes = std::move(notes);
    if (TextLength(r.notes) > kLongestNotes)
        throw std::invalid_argument("Notes trop longues : 4000 caractères au plus.");
    r.url = std::move(url);
    // The client's rules: https, default port, no user information, no
    // fragment, and the launcher's extension for the platform.
    const bool https = r.url.rfind("https://", 0) == 0 && r.url.size() > 8;
    // The scheme takes 8 characters, so the host starts at index 8 and runs to the first "/" or
    // "?". If "host/a/App.EXE?v=2" follows the scheme, `pathStart` is 12 and the authority is
    // "host". With neither character present, the whole remainder is the authority and the path is
    // empty.
    const auto pathStart = https ? r.url.find_first_of("/?", 8) : std::string::npos;
    const std::string authority =
        https ? r.url.substr(8, pathStart == std::string::npos ? std::string::npos : pathStart - 8) : "";
    // An explicit port is accepted only as ":443", the default one for https.
    const bool portOk = authority.find(':') == std::string::npos || authority.ends_with(":443");
    if (!https || authority.empty() || !portOk || authority.find('@') != std::string::npos ||
        r.url.find_first_of(" \t\r\n\"<>#") != std::string::npos || TextLength(r.url) > 2000) {
        throw std::invalid_argument("Adresse invalide : une URL https absolue, sans port, identifiants ni fragment.");
    }
    // The query is cut off before the extension is tested, and case is ignored: "/a/App.EXE?v=2"
    // is judged as "/a/app.exe". An extension that appears only in the query does not count.
    std::string path = pathStart == std::string::npos ? "" : r.url.substr(pathStart);
    path = path.substr(0, path.find('?'));
    path = AsciiLower(path);
    // The platform is read from the product name and needs a hyphen on both sides:
    // "app-windows-x64" requires ".exe", while "app-windows" matches neither platform and gets no
    // extension check.
    const std::string extension = r.product.find("-windows-") != std::string::npos ? ".exe"
                                  : r.product.find("-linux-") != std::string::npos ? ".run"
                                                                                   : "";
    if (!extension.empty() && !path.ends_with(extension)) {
        throw std::invalid_argument("L’adresse du lanceur doit se terminer par « " + extension + " ».");
    }
    // The error_code overload keeps a missing or unreadable file from throwing a filesystem error,
    // so it is reported like the other invalid inputs.
    std::error_code ec;
    const auto size = std::filesystem::file_size(launcher, ec);
    if (ec) throw std::invalid_argument("Fichier illisible : " + launcher.string());
    r.size = static_cast<std::int64_t>(size);
    // Both limits are inclusive. Testing the size first avoids hashing a file that will be refused
    // anyway. The launcher must not change during the call, since its size and hash come from
    // separate reads.
    if (r.size < kSmallestLauncher || r.size > kLargestLauncher) {
        throw std::invalid_argument("Taille du lanceur hors limites : de 1024 à 67108864 octets.");
    }
    // Hashing failures are rethrown as invalid_argument, so the caller handles them like a failed
    // check.
    try {
        r.sha256 = Sha256FileHex(launcher, HexCase::Lower);
    } catch (const std::exception& e) {
        throw std::invalid_argument(e.what());
    }
    return r;
}

void Publish(store::Connection& c, const Release& r) {
    // A published build is not overwritten: a correction needs a new build number. The lookup
    // gives a readable 409 ahead of the UNIQUE constraint.
    if (c.QueryInt("SELECT 1 FROM versions_application WHERE produit = ? AND build = ?", {r.product, r.build})) {
        throw http::Refusal(409, "Le build " + std::to_string(r.build) + " de " + r.product + " est déjà publié.");
    }
    c.Execute(
        "INSERT INTO versions_application (produit, build, version, notes, taille, sha256, url, date_publication)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {r.product, r.build, r.version, r.notes, r.size, r.sha256, r.url, r.publishedAt});
}

std::optional<Release> Latest(store::Connection& c, const std::string& product) {
    std::optional<Release> out;
    // "Latest" means the highest build, not the most recent date: if build 11 is published after
    // build 12, 12 is still served.
    c.Query(
        "SELECT produit, build, version, notes, taille, sha256, url, date_publication FROM versions_application"
        " WHERE produit = ? ORDER BY build DESC LIMIT 1",
        {product}, [&](const store::Row& row) {
            // Filled by position, so the SELECT's columns must keep the field order of Release.
            out = Release{row.Text(0), row.Int(1),  row.Text(2), row.Text(3),
                          row.Int(4),  row.Text(5), row.Text(6), row.Int(7)};
        });
    return out;
}

void RegisterReleaseRoutes(http::Router& router, Context& ctx) {
    router.Get(protocol::kRouteReleaseCatalogue, http::SyncResponse([&ctx](const http::Request& q) {
                   // Without the parameter the default product is served. A malformed name skips
                   // the store and gets the same 404 as a product with nothing published.
                   const std::string product = q.QueryParam("product").value_or(std::string(kDefaultProduct));
                   std::optional<Release> latest;
                   if (IsProductName(product))
                       ctx.store.Read([&](store::Connection& c) { latest = Latest(c, product); });
                   if (!latest) return http::Response::Error(404, "Aucune version publiée.");
                   return http::Response::Json(200, Json{{"product", latest->product},
                                                         {"build", latest->build},
                                                         {"version", latest->version},
                                                         {"notes", latest->notes},
                                                         {"size", latest->size},
                                                         {"sha256", latest->sha256},
                                                         {"url", latest->url},
                                                         {"date_publication", FrenchDateTime(latest->publishedAt)}});
               }));
}

}  // namespace norvale::server::releases
