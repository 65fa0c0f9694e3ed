#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace norvale::server::auth {

enum class HashCost {
    Interactive,  // libsodium's interactive argon2id limits: what accounts get
    Minimal,      // the smallest limits argon2id allows: tests that make many accounts
};

// argon2id password hashes in libsodium's self-describing text form, so a hash
// made with one cost verifies under another. At most `concurrency` hashes run
// at once: each takes tens of milliseconds and 64 MiB, and a burst of sign-ins
// must not exhaust the machine.
class PasswordHasher {
public:
    explicit PasswordHasher(HashCost cost = HashCost::Interactive, int concurrency = 2);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    std::string Hash(std::string_view password) const;
    bool Verify(std::string_view hash, std::string_view password) const;
    // Spends what a verification spends, for a sign-in without an account: an
    // unknown identifier then takes as long as a wrong password.
    void VerifyNothing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 lower-case hexadecimal digits: session and link tokens.
std::string NewToken();
// The stored form of a token: its SHA-256, lower-case hexadecimal.
std::string TokenDigest(std::string_view token);

// A password that a person can type: `length` characters from letters and
// digits that cannot be mistaken for one another (no 0/O, 1/l/I).
std::string NewReadablePassword(int length = 16);

}  // namespace norvale::server::auth
