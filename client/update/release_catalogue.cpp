/*
 * Turns a catalogue record into an offer, then decides separately whether that offer can be
 * trusted. ReadCatalogue checks product, build, size, digest and URL, and throws UpdateFailure on
 * a broken rule. CheckReleaseSignature takes the same record with the resulting offer and returns
 * a reason, which DistrustText words for the user. ReadCatalogue proves no signature, so an offer
 * counts as trusted only once the second step returns None.
 */
#include "client/update/release_catalogue.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <iterator>

#include "common/release_signature.h"
#include "platform/platform_constants.h"

namespace norvale::client {
namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    // The subtraction below needs this: a text shorter than the ending would put the iterator
    // before its start.
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// A whole decimal integer of the catalogue: digits only, an optional minus.
std::optional<std::int64_t> CatalogueInteger(const Record& catalogue, std::string_view field) {
    const std::string text = Val(catalogue, field);
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    // An empty field and a lone "-" both stop here. At most 18 characters, sign included, stay
    // below the 19 digits of the largest int64, so stoll cannot overflow.
    if (i == text.size() || text.size() > 18) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    }
    return std::stoll(text);
}

bool Hex64(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

const ReleaseForm& PlatformReleaseForm() {
    // Built on the first call and kept until exit, so callers may hold the reference.
    static const ReleaseForm form{std::string(platform::kReleaseProduct), std::string(platform::kReleaseUrlSuffix),
                                  std::string(platform::kLauncherExecutable)};
    return form;
}

bool SafeReleaseUrl(std::string_view url, std::string_view hostSuffix) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative() || parsed.scheme() != QStringLiteral("https")) return false;
    // port(443) yields 443 when the URL names no port: no port and ":443" pass, ":8443" does not.
    if (parsed.port(443) != 443 || !parsed.userInfo().isEmpty() || parsed.hasFragment()) return false;
    // Searches the raw text, so an "@" is refused even in the path or query, where userInfo()
    // would not report it.
    if (url.find('@') != std::string_view::npos || url.find('#') != std::string_view::npos) return false;
    const std::string host = parsed.host().toStdString();
    // The match is by characters, so the suffix needs its leading dot: ".releases.example" admits
    // "a.releases.example" but not "myreleases.example". An empty suffix would match every host.
    if (hostSuffix.empty() || !EndsWithIgnoringCase(host, hostSuffix) || host.size() == hostSuffix.size()) return false;
    // path() leaves out the query, so an extension found only after "?" does not count.
    return EndsWithIgnoringCase(parsed.path().toStdString(), PlatformReleaseForm().extension);
}

std::string DownloadAddress(const std::string& url) {
    return QUrl(QString::fromStdString(url)).adjusted(QUrl::NormalizePathSegments).toString().toStdString();
}

std::optional<ReleaseOffer> ReadCatalogue(const Record& catalogue, std::int64_t currentBuild,
                                          std::string_view hostSuffix) {
    if (Val(catalogue, "product") != PlatformReleaseForm().product) throw UpdateFailure("Catalogue non reconnu.");
    const std::optional<std::int64_t> build = CatalogueInteger(catalogue, "build");
    if (!build || *build < 0) throw UpdateFailure("Version non valide.");
    // Returns before size, digest and URL are read: with build 70201 installed, an entry for 70201
    // gives no offer even if its URL is malformed.
    if (*build <= currentBuild) return std::nullopt;
    ReleaseOffer offer;
    offer.build = *build;
    const std::optional<std::int64_t> size = CatalogueInteger(catalogue, "size");
    offer.sha256 = Val(catalogue, "sha256");
    offer.url = Val(catalogue, "url");
    if (!size || *size < kReleaseMinSize || *size > kReleaseMaxSize || !Hex64(offer.sha256) ||
        !SafeReleaseUrl(offer.url, hostSuffix)) {
        throw UpdateFailure("Catalogue de mise à jour invalide.");
    }
    offer.size = *size;
    offer.version = Val(catalogue, "version");
    offer.notes = Val(catalogue, "notes");
    return offer;
}

ReleaseDistrust CheckReleaseSignature(const Record& catalogue, const ReleaseOffer& offer, const ReleaseTrust& trust) {
    const std::string signature = Val(catalogue, "signature");
    if (signature.empty()) return ReleaseDistrust::Unsigned;
    const SignedRelease fields{Val(catalogue, "product"), offer.build, offer.url, offer.sha256, offer.size,
                               Val(catalogue, "expires")};
    const std::optional<std::int64_t> expires = ParseUtcStamp(fields.expires);
    // An expiry that cannot be parsed is reported as a bad signature too.
    if (!expires || !VerifyReleaseSignature(fields, signature, trust.publicKey)) return ReleaseDistrust::BadSignature;
    // With an expiry of 1000 the entry passes up to 1900 and is refused from 1901.
    if (trust.now > *expires + kExpiryGrace) return ReleaseDistrust::Expired;
    // A build equal to the highest accepted still passes, so an accepted release can be offered
    // again.
    if (offer.build < trust.highestAccepted) return ReleaseDistrust::Replayed;
    return ReleaseDistrust::None;
}

std::string DistrustText(ReleaseDistrust distrust) {
    switch (distrust) {
        case ReleaseDistrust::None:
            break;
        case ReleaseDistrust::Unsigned:
            return "Mise à jour ignorée : la version proposée n’est pas signée par Norvale.";
        case ReleaseDistrust::BadSignature:
            return "Mise à jour ignorée : la signature de la version proposée n’est pas valide.";
        case ReleaseDistrust::Expired:
            return "Mise à jour ignorée : la signature de la version proposée a expiré.";
        case ReleaseDistrust::Replayed:
            return "Mise à jour ignorée : la version proposée est plus ancienne qu’une version déjà acceptée.";
    }
    // Reached for None; a new reason without its own case would also end here, with no text.
    return {};
}

}  // namespace norvale::client
