#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/record/record.h"

namespace norvale::client {

// The release form of this platform: the catalogue's product, the launcher
// file's extension in the release URL and the downloaded file's name.
struct ReleaseForm {
    std::string product;
    std::string extension;
    std::string fileName;
};
const ReleaseForm& PlatformReleaseForm();

inline constexpr std::size_t kCatalogueLimit = 16384;
inline constexpr std::int64_t kReleaseMinSize = 1024;
inline constexpr std::int64_t kReleaseMaxSize = 64LL * 1024 * 1024;

// The release-URL rules: absolute https on the default port, no user
// information, no fragment, a host below the release-host suffix (letter case
// ignored) and a path ending with the platform's launcher extension.
bool SafeReleaseUrl(std::string_view url, std::string_view hostSuffix);

// The address the download asks for: the release URL with its "." and ".."
// path segments resolved.
std::string DownloadAddress(const std::string& url);

// A failure of the update flow; the message is its French text.
class UpdateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A newer release the catalogue offers, checked.
struct ReleaseOffer {
    std::int64_t build = 0;
    std::string version;
    std::string notes;
    std::string url;
    std::string sha256;
    std::int64_t size = 0;
};

// The catalogue's offer when it names a build newer than currentBuild; nothing
// when it does not. Throws UpdateFailure for another platform's catalogue
// ("Catalogue non reconnu."), a build that is no whole number ("Version non
// valide.") and a newer release with a size out of bounds, a digest that is
// not 64 hexadecimal digits or an unsafe URL ("Catalogue de mise à jour
// invalide.").
std::optional<ReleaseOffer> ReadCatalogue(const Record& catalogue, std::int64_t currentBuild,
                                          std::string_view hostSuffix);

// What the client trusts a signed catalogue with: the company's public key
// (hexadecimal), the time now and the highest build it has ever accepted.
struct ReleaseTrust {
    std::string publicKey;
    std::int64_t now = 0;  // Unix seconds
    std::int64_t highestAccepted = 0;
};

// How long past its expiry an entry still passes, for a clock a little ahead.
inline constexpr std::int64_t kExpiryGrace = 15 * 60;

// Why a catalogue's offer is not taken, first to hold in this order; None when
// it is signed by the key, not expired (with the grace) and not older than the
// highest build accepted. The signature is proved before its expiry or build
// is believed.
enum class ReleaseDistrust { None, Unsigned, BadSignature, Expired, Replayed };
ReleaseDistrust CheckReleaseSignature(const Record& catalogue, const ReleaseOffer& offer, const ReleaseTrust& trust);

// The one French sentence a manual check shows for a distrusted offer.
std::string DistrustText(ReleaseDistrust distrust);

}  // namespace norvale::client
