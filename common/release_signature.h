#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The fields of a catalogue entry that the company's release key signs: what
// the update checker downloads, proves and runs, and until when the entry may
// be offered. The version and notes are only shown, and are not signed.
struct SignedRelease {
    std::string product;
    std::int64_t build = 0;
    std::string url;
    std::string sha256;  // either case: signed in lower case
    std::int64_t size = 0;
    std::string expires;  // UtcStamp text, as the catalogue carries it
};

inline constexpr std::size_t kReleasePublicKeySize = 32;
inline constexpr std::size_t kReleaseSignatureSize = 64;

// The exact bytes an Ed25519 signature covers: a version line, then one line
// per field as "name:length:value", so no value can pass for another field.
std::string ReleaseSigningText(const SignedRelease& release);

// Whether signatureHex (128 hexadecimal digits) is the Ed25519 signature of
// the release's signing text by publicKeyHex (64 hexadecimal digits). A
// malformed key or signature verifies nothing.
bool VerifyReleaseSignature(const SignedRelease& release, std::string_view signatureHex, std::string_view publicKeyHex);

// Unix seconds as "2027-04-05T02:21:53Z" (UTC), and back. The reading is
// strict: that form only, a real date, years 1970 to 9999.
std::string UtcStamp(std::int64_t unixSeconds);
std::optional<std::int64_t> ParseUtcStamp(std::string_view text);

}  // namespace norvale
