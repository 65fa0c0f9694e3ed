/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for bytes in memory, for a file read
 * in blocks, or for pieces fed to a stream object. The one-shot functions share a local helper
 * that owns one digest context per call, and the hex variants format the digest they return. An
 * OpenSSL call that fails becomes a std::runtime_error, so a digest that is returned is complete.
 * A context goes through init, any number of updates and one final step; after that it takes no
 * more data.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace norvale {

namespace {

class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        // ctx_ is already constructed here, so it frees the context even when this throws.
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    void Update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
    }
    Sha256Digest Final() {
        Sha256Digest digest{};
        unsigned int length = 0;
        // Final writes 32 bytes into the array; the length check refuses an algorithm whose digest
        // had another size.
        if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size())
            throw std::runtime_error("SHA-256 final failed");
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        // A constructor that throws never reaches the destructor, so the context is released here.
        // EVP_MD_CTX_free accepts null, which covers a failed allocation.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw std::runtime_error("SHA-256 unavailable");
    }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::Update(std::string_view bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

// Call it once, after the last Update: the final step closes the context, and nothing here
// initialises it again.
Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 final failed");
    }
    return digest;
}

Sha256Digest Sha256(std::string_view bytes) {
    Hasher h;
    h.Update(bytes.data(), bytes.size());
    return h.Final();
}

std::string Sha256Hex(std::string_view bytes, HexCase letterCase) {
    const auto d = Sha256(bytes);
    return ToHex(d.data(), d.size(), letterCase);
}

Sha256Digest Sha256File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    Hasher h;
    std::vector<char> block(1 << 16);
    while (in) {
        // The last read usually comes up short and sets the fail bit, yet gcount still tells how
        // many bytes arrived. A file of 100,000 bytes gives 65,536 and then 34,464; one of exactly
        // 65,536 ends with a read of 0 bytes.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = in.gcount();
        if (got > 0) h.Update(block.data(), static_cast<std::size_t>(got));
    }
    // The loop ends at end of file and on a read error alike; only the bad bit tells them apart.
    // Without this check a truncated read would give a plausible digest.
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return h.Final();
}

std::string Sha256FileHex(const std::filesystem::path& file, HexCase letterCase) {
    const auto d = Sha256File(file);
    return ToHex(d.data(), d.size(), letterCase);
}

}  // namespace norvale
