/*
 * Makes and checks argon2id password hashes through libsodium, and draws random tokens and
 * typeable passwords from its generator. Hash and Verify each hold one slot of a semaphore while
 * libsodium works, so the two share a single ceiling. VerifyNothing goes through both in turn and
 * holds no slot itself, which keeps a ceiling of one from blocking it.
 */
#include "cloud/server/auth/password_hasher.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <stdexcept>

#include "common/hex.h"
#include "common/sha256.h"

namespace norvale::server::auth {

namespace {

// sodium_init returns 1 when the library is already set up, so repeated calls pass and only a
// negative result is a failure.
void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne s’initialise pas.");
}

}  // namespace

struct PasswordHasher::Impl {
    unsigned long long opsLimit;
    std::size_t memLimit;
    // Clamped to 1 to 64 by the constructor: 0 would block the first hash for good, and 100
    // becomes 64.
    mutable std::counting_semaphore<64> slots;
    // A hash of nothing anyone knows, verified in VerifyNothing; made on first
    // use so that tools which never verify do not pay for it.
    mutable std::once_flag decoyMade;
    mutable std::string decoy;

    Impl(HashCost cost, int concurrency)
        : opsLimit(cost == HashCost::Interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN),
          memLimit(cost == HashCost::Interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN),
          slots(std::max(1, std::min(concurrency, 64))) {}
};

PasswordHasher::PasswordHasher(HashCost cost, int concurrency) : impl_(std::make_unique<Impl>(cost, concurrency)) {
    InitSodium();
}

PasswordHasher::~PasswordHasher() = default;

std::string PasswordHasher::Hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    impl_->slots.acquire();
    const int rc = crypto_pwhash_str(out, password.data(), password.size(), impl_->opsLimit, impl_->memLimit);
    impl_->slots.release();
    if (rc != 0) throw std::runtime_error("Mémoire insuffisante pour le hachage du mot de passe.");
    return out;
}

bool PasswordHasher::Verify(std::string_view hash, std::string_view password) const {
    // crypto_pwhash_STRBYTES counts the closing zero, so a longer text cannot fit; the copy below
    // supplies that zero, which a string_view need not have.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    char stored[crypto_pwhash_STRBYTES] = {};
    hash.copy(stored, hash.size());
    impl_->slots.acquire();
    const int rc = crypto_pwhash_str_verify(stored, password.data(), password.size());
    impl_->slots.release();
    return rc == 0;
}

void PasswordHasher::VerifyNothing() const {
    // If Hash throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(impl_->decoyMade, [this] { impl_->decoy = Hash(NewToken()); });
    (void)Verify(impl_->decoy, "-");
}

std::string NewToken() {
    InitSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    std::string token = ToHex(bytes, sizeof bytes, HexCase::Lower);
    sodium_memzero(bytes, sizeof bytes);
    return token;
}

std::string TokenDigest(std::string_view token) { return Sha256Hex(token, HexCase::Lower); }

std::string NewReadablePassword(int length) {
    InitSodium();
    static constexpr std::string_view alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    for (int i = 0; i < length; ++i) {
        // randombytes_uniform draws each of the 57 characters equally often, which a plain
        // remainder would not.
        out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    }
    return out;
}

}  // namespace norvale::server::auth
