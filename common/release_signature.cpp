/*
 * Turns a release entry into one canonical byte string and checks an Ed25519 signature over it
 * with OpenSSL. Verification rebuilds that string from the entry itself, so a changed signed field
 * makes the signature fail. The stamp functions convert between Unix seconds and the fixed UTC
 * form; signing takes the expiry as plain text and never parses it.
 */
#include "common/release_signature.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/ascii.h"
#include "common/hex.h"

namespace norvale {
namespace {

void Field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(":").append(std::to_string(value.size())).append(":").append(value).append("\n");
}

// The caller guarantees that at + count lies within text. Signs and blanks are refused, and with
// at most four digits the int cannot overflow.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string ReleaseSigningText(const SignedRelease& release) {
    // This line, the field order and the final newline are all signed bytes: changing any of them
    // invalidates existing signatures.
    std::string text = "norvale-release-signature-1\n";
    Field(text, "product", release.product);
    Field(text, "build", std::to_string(release.build));
    Field(text, "url", release.url);
    Field(text, "sha256", AsciiLower(release.sha256));
    Field(text, "size", std::to_string(release.size));
    Field(text, "expires", release.expires);
    return text;
}

bool VerifyReleaseSignature(const SignedRelease& release, std::string_view signatureHex,
                            std::string_view publicKeyHex) {
    const auto key = FromHex(publicKeyHex);
    const auto signature = FromHex(signatureHex);
    if (!key || key->size() != kReleasePublicKeySize || !signature || signature->size() != kReleaseSignatureSize) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes internally; OpenSSL therefore accepts only the
    // one-shot EVP_DigestVerify for it.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    const std::string text = ReleaseSigningText(release);
    // OpenSSL may return a negative value on error, so only exactly 1 counts as a match.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

std::string UtcStamp(std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds at{seconds{unixSeconds}};
    // floor rounds towards the past, keeping the time of day non-negative: -1 gives
    // 1969-12-31T23:59:59Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::int64_t> ParseUtcStamp(std::string_view text) {
    using namespace std::chrono;
    // The length test comes first: it makes every fixed index here and below valid.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto y = Digits(text, 0, 4);
    const auto mo = Digits(text, 5, 2);
    const auto d = Digits(text, 8, 2);
    const auto h = Digits(text, 11, 2);
    const auto mi = Digits(text, 14, 2);
    const auto s = Digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *y < 1970 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    // The LL factors force 64-bit arithmetic: 2027-01-05T02:41:53Z is 20823 days × 86400 + 9713 =
    // 1799116913.
    return sys_days{date}.time_since_epoch().count() * 86400LL + *h * 3600LL + *mi * 60LL + *s;
}

}  // namespace norvale
