// libFuzzer target: the release catalogue's bytes, as the update checker
// receives them, through the record reader and the catalogue rules; and the
// same bytes as a release URL. Only a JsonReadError or one of the catalogue's
// own refusals may come out. An offer must keep every rule, and the address
// the download then asks for must pass the release-URL rules too: a URL that
// is checked in one form and fetched in another would let a catalogue send
// the download to another host.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/update/release_catalogue.h"
#include "common/record/record_json.h"

namespace {

constexpr std::string_view kSuffix = ".releases.example";

void CheckUrl(const std::string& url) {
    using namespace norvale::client;
    if (!SafeReleaseUrl(url, kSuffix)) return;
    if (!SafeReleaseUrl(DownloadAddress(url), kSuffix)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvale;
    using namespace norvale::client;
    if (size > kCatalogueLimit) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckUrl(text);
    Record catalogue;
    try {
        catalogue = ReadRecord(text);
    } catch (const JsonReadError&) {
        return 0;
    }
    for (const std::int64_t current : {std::int64_t{0}, std::int64_t{70201}}) {
        try {
            const auto offer = ReadCatalogue(catalogue, current, kSuffix);
            if (!offer) continue;
            if (offer->build <= current || offer->size < kReleaseMinSize || offer->size > kReleaseMaxSize)
                __builtin_trap();
            if (offer->sha256.size() != 64 || !std::all_of(offer->sha256.begin(), offer->sha256.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                }))
                __builtin_trap();
            if (!SafeReleaseUrl(offer->url, kSuffix)) __builtin_trap();
            CheckUrl(offer->url);
        } catch (const UpdateFailure& e) {
            const std::string_view what = e.what();
            if (what != "Catalogue non reconnu." && what != "Version non valide." &&
                what != "Catalogue de mise à jour invalide.")
                __builtin_trap();
        }
    }
    return 0;
}
