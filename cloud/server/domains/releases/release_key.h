#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/release_signature.h"

namespace norvale::server::releases {

// The files of a release key pair: the public key, which clients are built
// with, and the secret key, which stays on the operator's offline machine.
struct ReleaseKeyFiles {
    std::filesystem::path publicFile;  // DIR/norvale-release.pub
    std::filesystem::path secretFile;  // DIR/norvale-release.key, mode 0600
    std::string publicKeyHex;
};

// Makes a new Ed25519 key pair in folder (created 0700 when missing). Never
// replaces a key: throws std::runtime_error with a French text when either
// file exists, or when a file cannot be written.
ReleaseKeyFiles NewReleaseKey(const std::filesystem::path& folder);

// A secret release key read from its file, wiped when it goes.
class ReleaseSigner {
public:
    // Refuses (std::runtime_error, French) a file that is not a regular file
    // of this user's, one that others may read or write, a link, and anything
    // but the 128 hexadecimal digits of a key whose halves belong together.
    static ReleaseSigner Load(const std::filesystem::path& secretFile);
    ReleaseSigner(ReleaseSigner&& other) noexcept;
    ReleaseSigner& operator=(ReleaseSigner&&) = delete;
    ReleaseSigner(const ReleaseSigner&) = delete;
    ~ReleaseSigner();

    // The signature in hexadecimal (128 digits).
    std::string Sign(const SignedRelease& release) const;

private:
    ReleaseSigner() = default;
    std::array<unsigned char, 64> secret_{};
};

}  // namespace norvale::server::releases
