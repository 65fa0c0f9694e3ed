/*
 * Creates an Ed25519 key pair as two hexadecimal text files, and later loads the secret one to
 * sign releases. Creation refuses to touch existing names, then writes the secret file before the
 * public one. Loading checks the opened file and the key itself before handing out a signer, so
 * signing needs no further validation. Failures surface as std::runtime_error with a French text.
 * Buffers that held the secret are overwritten with zeros once they have served.
 */
#include "cloud/server/domains/releases/release_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/hex.h"

namespace norvale::server::releases {
namespace {

constexpr const char* kPublicName = "norvale-release.pub";
constexpr const char* kSecretName = "norvale-release.key";

void Sodium() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and both entry points may call this.
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne s’initialise pas.");
}

// Writes a new file, never through a link and never over an existing one.
void WriteNew(const std::filesystem::path& file, const std::string& text, mode_t mode) {
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) throw std::runtime_error("Clé déjà présente, jamais remplacée : " + file.string());
        throw std::runtime_error("Écriture impossible : " + file.string() + " (" + std::strerror(errno) + ")");
    }
    // The mode given to open is reduced by the umask; fchmod sets it exactly. A short write counts
    // as a failure, and fsync must succeed before the file is reported as written.
    const bool written = ::fchmod(fd, mode) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A partial file is removed, otherwise O_EXCL would refuse the next attempt.
    if (!written) {
        ::unlink(file.c_str());
        throw std::runtime_error("Écriture impossible : " + file.string());
    }
}

}  // namespace

ReleaseKeyFiles NewReleaseKey(const std::filesystem::path& folder) {
    Sodium();
    std::error_code ec;
    // True only when the folder was created here, so an existing folder keeps its permissions.
    if (std::filesystem::create_directories(folder, ec)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("Dossier introuvable : " + folder.string());
    ReleaseKeyFiles files{folder / kPublicName, folder / kSecretName, {}};
    // Both names are checked first, so a refusal leaves nothing half made.
    for (const auto& file : {files.publicFile, files.secretFile}) {
        // symlink_status does not follow links, so even a dangling link counts as present.
        if (std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found) {
            throw std::runtime_error("Clé déjà présente, jamais remplacée : " + file.string());
        }
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    std::string secretText = ToHex(secretKey, sizeof secretKey, HexCase::Lower) + "\n";
    sodium_memzero(secretKey, sizeof secretKey);
    files.publicKeyHex = ToHex(publicKey, sizeof publicKey, HexCase::Lower);
    try {
        WriteNew(files.secretFile, secretText, 0600);
        sodium_memzero(secretText.data(), secretText.size());
    } catch (...) {
        sodium_memzero(secretText.data(), secretText.size());
        throw;
    }
    WriteNew(files.publicFile, files.publicKeyHex + "\n", 0644);
    return files;
}

ReleaseSigner ReleaseSigner::Load(const std::filesystem::path& secretFile) {
    Sodium();
    const std::string name = secretFile.string();
    const int fd = ::open(secretFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Clé secrète illisible : " + name + " (" + std::strerror(errno) + ")");
    struct stat seen {};
    // Room for 128 digits and a line ending. A longer run of digits is cut at 200, which decodes
    // to 100 bytes and fails the size check below.
    std::string text(200, '\0');
    ssize_t got = -1;
    // The checks use the open descriptor, so they apply to the very file that is read. Mode 0600
    // passes; 0640 leaves 040 under the mask and is refused, with got still -1.
    if (::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_uid == ::geteuid() && (seen.st_mode & 077) == 0) {
        got = ::read(fd, text.data(), text.size());
    }
    ::close(fd);
    if (got < 0) {
        throw std::runtime_error("Clé secrète refusée : " + name +
                                 " doit être un fichier à vous, lisible par vous seul (chmod 600).");
    }
    text.resize(static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ReleaseSigner signer;
    auto bytes = FromHex(text);
    sodium_memzero(text.data(), text.size());
    bool whole = bytes && bytes->size() == signer.secret_.size();
    if (whole) {
        std::memcpy(signer.secret_.data(), bytes->data(), signer.secret_.size());
        // The secret key is the seed and its public key: they must agree.
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char again[crypto_sign_SECRETKEYBYTES];
        // Reads just the first 32 bytes, the seed, and rebuilds the full 64; a damaged public half
        // then shows up in the comparison.
        crypto_sign_seed_keypair(publicKey, again, signer.secret_.data());
        whole = sodium_memcmp(again, signer.secret_.data(), sizeof again) == 0;
        sodium_memzero(again, sizeof again);
    }
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    if (!whole) throw std::runtime_error("Clé secrète non valide : " + name);
    return signer;
}

// Moving a std::array of bytes copies it, so the source has to be wiped explicitly.
ReleaseSigner::ReleaseSigner(ReleaseSigner&& other) noexcept : secret_(other.secret_) {
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

ReleaseSigner::~ReleaseSigner() { sodium_memzero(secret_.data(), secret_.size()); }

std::string ReleaseSigner::Sign(const SignedRelease& release) const {
    const std::string text = ReleaseSigningText(release);
    unsigned char signature[crypto_sign_BYTES];
    // The length output is not needed: a detached signature has a fixed 64 bytes, hence 128
    // digits.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secret_.data());
    return ToHex(signature, sizeof signature, HexCase::Lower);
}

}  // namespace norvale::server::releases
