// The signed form of a catalogue entry: the stamp of its expiry, the exact
// text a signature covers, and the proof against an Ed25519 key.
#include "common/release_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"

namespace norvale {
namespace {

TEST(ReleaseSignature, StampsAreUtcAndReadStrictly) {
    // Each pair is checked in both directions. The rows cover the epoch, the leap day of a century
    // year divisible by 400, and a value beyond a signed 32-bit integer.
    const struct {
        std::int64_t seconds;
        const char* text;
    } round[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1799116913, "2027-01-05T02:41:53Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const auto& r : round) {
        EXPECT_EQ(UtcStamp(r.seconds), r.text);
        EXPECT_EQ(ParseUtcStamp(r.text), r.seconds) << r.text;
    }
    // The refusals reach different checks: the length (a missing Z, an offset, a trailing blank),
    // a separator (a blank for T, a small z), a digit (+027), the calendar (29 February 2027,
    // month 13, day 32), the clock ranges (24:00, second 60) and the lower year bound (1969).
    for (const char* refused :
         {"", "2027-01-05", "2027-01-05T02:41:53", "2027-01-05 02:41:53Z", "2027-01-05T02:41:53+00:00",
          "2027-1-05T02:41:53Z", "2027-01-05T02:41:53z", "2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z",
          "2027-01-32T00:00:00Z", "2027-01-05T24:00:00Z", "2027-01-05T23:60:00Z", "2027-01-05T23:59:60Z",
          "1969-12-31T23:59:59Z", "+027-01-05T02:41:53Z", "2027-01-05T02:41:53Z "}) {
        EXPECT_FALSE(ParseUtcStamp(refused)) << refused;
    }
}

// The baseline that the tests copy and alter. The framing test spells out the lengths of these
// values, so changing one here means changing its count there.
SignedRelease Entry() {
    return SignedRelease{"norvale-windows-x64", 70202, "https://dl.releases.norvale.example/v2/QV-Update.exe",
                         std::string(64, 'a'),  4096,  "2027-04-05T02:21:53Z"};
}

// Each field is framed by its length: no value can run into the next field.
TEST(ReleaseSignature, TheSignedTextFramesEveryField) {
    // The text is written out in full because the signer below calls ReleaseSigningText too: a
    // change of format would still sign and verify consistently, and only this comparison would
    // show it.
    EXPECT_EQ(ReleaseSigningText(Entry()),
              "norvale-release-signature-1\n"
              "product:19:norvale-windows-x64\n"
              "build:5:70202\n"
              "url:52:https://dl.releases.norvale.example/v2/QV-Update.exe\n"
              "sha256:64:" +
                  std::string(64, 'a') +
                  "\n"
                  "size:4:4096\n"
                  "expires:20:2027-04-05T02:21:53Z\n");
    SignedRelease upper = Entry();
    upper.sha256 = std::string(64, 'A');
    EXPECT_EQ(ReleaseSigningText(upper), ReleaseSigningText(Entry())) << "the digest is signed in lower case";
    SignedRelease smuggled = Entry();
    smuggled.url += "\nsize:4:9999";
    // The added text is 12 bytes, newline included, so the count grows from 52 to 64 and the false
    // size line stays inside the url value.
    EXPECT_NE(ReleaseSigningText(smuggled).find("url:64:"), std::string::npos);
}

// A signer made with OpenSSL from a fixed seed.
class Signer {
public:
    // Ed25519 derives both key and signature deterministically, so the fixed seed gives the same
    // hexadecimal texts on every run.
    Signer() {
        const std::vector<unsigned char> seed(32, 7);
        key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    }
    std::string PublicHex() const {
        unsigned char raw[32];
        // OpenSSL reads length as the buffer's capacity and overwrites it with the number of bytes
        // written; SignHex relies on the same convention.
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return ToHex(raw, length, HexCase::Lower);
    }
    std::string SignHex(const SignedRelease& release) const {
        const std::string text = ReleaseSigningText(release);
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
        return ToHex(signature, length, HexCase::Lower);
    }

private:
    // The deleter is a function pointer, which unique_ptr cannot default-construct, so it is given
    // here and kept when the constructor calls reset.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

TEST(ReleaseSignature, OnlyTheSignedFieldsUnderTheirKeyVerify) {
    const Signer signer;
    const std::string key = signer.PublicHex();
    const std::string signature = signer.SignHex(Entry());
    ASSERT_EQ(signature.size(), 128u);
    EXPECT_TRUE(VerifyReleaseSignature(Entry(), signature, key));
    SignedRelease upper = Entry();
    upper.sha256 = std::string(64, 'A');
    EXPECT_TRUE(VerifyReleaseSignature(upper, signature, key)) << "the catalogue may give the digest in capitals";

    // Each row alters one field of a fresh entry, so a failure names the field that the signature
    // does not cover. A field added to the signing text needs a row here.
    const std::vector<std::pair<const char*, void (*)(SignedRelease&)>> changes = {
        {"product", [](SignedRelease& r) { r.product = "norvale-linux-x64"; }},
        {"build", [](SignedRelease& r) { r.build += 1; }},
        {"url", [](SignedRelease& r) { r.url += "?x"; }},
        {"sha256", [](SignedRelease& r) { r.sha256[0] = 'b'; }},
        {"size", [](SignedRelease& r) { r.size -= 1; }},
        {"expires", [](SignedRelease& r) { r.expires = "2028-04-05T02:21:53Z"; }},
    };
    for (const auto& [name, change] : changes) {
        SignedRelease changed = Entry();
        change(changed);
        EXPECT_FALSE(VerifyReleaseSignature(changed, signature, key)) << name;
    }
    std::string flipped = signature;
    // The replacement always differs from the original digit and is still hexadecimal, so the
    // length and form remain valid and the refusal has to come from the cryptographic check.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    std::string otherKey = key;
    otherKey[0] = otherKey[0] == '0' ? '1' : '0';
    // After the two altered values come the malformed ones: 126 digits make 63 bytes, the appended
    // 00 makes 65, and a key of 62 digits makes 31. The last row has the right length but no
    // hexadecimal digit.
    for (const auto& [sig, pub] : std::vector<std::pair<std::string, std::string>>{
             {flipped, key},
             {signature, otherKey},
             {signature.substr(0, 126), key},
             {signature + "00", key},
             {signature, key.substr(0, 62)},
             {"", key},
             {signature, ""},
             {std::string(128, 'z'), key},
         }) {
        EXPECT_FALSE(VerifyReleaseSignature(Entry(), sig, pub)) << sig << " / " << pub;
    }
}

}  // namespace
}  // namespace norvale
