// libFuzzer target: the release catalogue's bytes, as the update checker
// receives them, through the record reader and the catalogue rules; and the
// same bytes as a release URL. Only a JsonReadError or one of the catalogue's
// own refusals may come out. An offer must keep every rule, and the address
// the download then asks for must pass the release-URL rules too, also as
// libcurl, which makes the download, reads it: a URL that is checked in one
// form or by one parser and fetched in another would let a catalogue send the
// download to another host. An offer's signature proof, under a key that
// signed none of them, never trusts a made-up entry.
#include <curl/curl.h>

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

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    return text.size() > end.size() && std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Where libcurl would connect for this address: scheme https, a host below
// the suffix, the default port.
bool CurlGoesToReleaseHost(const std::string& address) {
    CURLU* url = curl_url();
    bool safe = false;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        const bool hasScheme = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
        const bool hasHost = curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        const bool hasPort = curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK;
        safe = hasScheme && std::string_view(scheme) == "https" && hasHost && EndsWithIgnoringCase(host, kSuffix) &&
               (!hasPort || std::string_view(port) == "443");
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(url);
    return safe;
}

void CheckUrl(const std::string& url) {
    using namespace norvale::client;
    if (!SafeReleaseUrl(url, kSuffix)) return;
    const std::string address = DownloadAddress(url);
    if (!SafeReleaseUrl(address, kSuffix) || !CurlGoesToReleaseHost(address)) __builtin_trap();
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
            const ReleaseTrust trust{std::string(64, '7'), 1799116913, current};
            if (CheckReleaseSignature(catalogue, *offer, trust) == ReleaseDistrust::None) __builtin_trap();
        } catch (const UpdateFailure& e) {
            const std::string_view what = e.what();
            if (what != "Catalogue non reconnu." && what != "Version non valide." &&
                what != "Catalogue de mise à jour invalide.")
                __builtin_trap();
        }
    }
    return 0;
}
