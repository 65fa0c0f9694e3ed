#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/hex.h"

namespace norvale {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view bytes);

// The digest of bytes that arrive in pieces (a file while it is written).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Update(std::string_view bytes);
    Sha256Digest Finish();

private:
    void* context_;  // OpenSSL's EVP_MD_CTX, kept out of this header
};
std::string Sha256Hex(std::string_view bytes, HexCase letterCase);

// Reads the file in blocks; throws std::runtime_error naming the file when it
// cannot be opened or read.
Sha256Digest Sha256File(const std::filesystem::path& file);
std::string Sha256FileHex(const std::filesystem::path& file, HexCase letterCase);

}  // namespace norvale
