// Prints the update checker's verification throughput of one release-sized
// file beside sha256sum's on the same file (best of three runs each), and
// whether the checker reaches 0.9 times sha256sum's rate: the digest alone,
// and the digest with the proof of the catalogue entry's Ed25519 signature
// that a client built with a release key makes.
#include <openssl/evp.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "client/update/update_checker.h"
#include "common/hex.h"
#include "common/release_signature.h"
#include "common/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the shortest of three runs, since other work on the machine can only lengthen one. The 1e9
// start gives way to any real timing, and whatever `run` writes to its captures is left from the
// third run.
template <typename F>
double BestSeconds(F&& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Takes the first 64 characters of sha256sum's output line, the hex digest that precedes the file
// name. A long path cut off by the 256-byte buffer therefore does not matter.
std::string ShellDigest(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[256] = {};
    // Without a sha256sum on the system the shell still starts, so popen succeeds and only this
    // empty read reveals it; the result is then an empty string.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // Waits for the child to end, so the whole life of the process counts in the caller's timing.
    pclose(pipe);
    return read ? std::string(line, 64) : std::string();
}

// A catalogue entry for the file, signed by a key made for this run.
struct SignedEntry {
    norvale::SignedRelease fields;
    std::string signature;
    std::string publicKey;
};

// The private key lives only inside this call; the entry leaves with the public half, and each
// call yields another key and signature.
SignedEntry SignEntry(const std::string& digest, std::int64_t size) {
    SignedEntry entry;
    entry.fields = {"norvale-linux-x64",   70202, "https://dl.releases.norvale.example/v2/QV-Update.run", digest, size,
                    "2099-01-01T00:00:00Z"};
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    // In and out: the buffer's capacity going in, the bytes written coming back.
    std::size_t rawLength = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &rawLength);
    entry.publicKey = norvale::ToHex(raw, rawLength, norvale::HexCase::Lower);
    const std::string text = norvale::ReleaseSigningText(entry.fields);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL accepts it only
    // through the one-shot EVP_DigestSign below, not in successive updates.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    entry.signature = norvale::ToHex(signature, length, norvale::HexCase::Lower);
    return entry;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 64;
    // Text that is no number parses as 0 and is turned away here too.
    if (mib <= 0 || mib > 1024) {
        std::fprintf(stderr, "usage: update_verify_bench [MiB, 1..1024]\n");
        return 2;
    }
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("norvale-update-verify-" + std::to_string(::getpid()) + ".run");
    {
        // The enclosing block closes the stream, flushing the last bytes before anything reads the
        // file.
        std::ofstream out(file, std::ios::binary);
        // A fixed seed gives the same content on every run.
        std::mt19937_64 random(7);
        std::string block(1 << 20, '\0');
        for (long i = 0; i < mib; ++i) {
            for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
                const std::uint64_t v = random();
                std::memcpy(&block[k], &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::string ours;
    std::string theirs;
    // One read first, so both measure a file already in the page cache.
    (void)norvale::client::FileSha256(file);
    const double client = BestSeconds([&] { ours = norvale::client::FileSha256(file); });
    const double shell = BestSeconds([&] { theirs = ShellDigest(file); });
    // Signed outside the timed lambda, so key generation and signing cost the measurement nothing.
    const SignedEntry entry = SignEntry(ours, static_cast<std::int64_t>(std::filesystem::file_size(file)));
    bool proved = false;
    const double signedCheck = BestSeconds([&] {
        norvale::SignedRelease fields = entry.fields;
        // Hashes the file again instead of reusing `ours`, so the timing covers digest and proof
        // together and the proof depends on the file's bytes.
        fields.sha256 = norvale::client::FileSha256(file);
        proved = norvale::VerifyReleaseSignature(fields, entry.signature, entry.publicKey);
    });
    // Comes before the checks so that their early returns leave no file behind.
    std::filesystem::remove(file);
    if (!proved) {
        std::fprintf(stderr, "the signature did not verify\n");
        return 1;
    }
    // sha256sum writes lower-case hex, while `ours` is compared as upper case.
    std::transform(theirs.begin(), theirs.end(), theirs.begin(), [](unsigned char c) { return std::toupper(c); });
    if (theirs.empty()) {
        std::fprintf(stderr, "sha256sum unavailable\n");
        return 1;
    }
    if (ours != theirs) {
        std::fprintf(stderr, "digests differ: %s / %s\n", ours.c_str(), theirs.c_str());
        return 1;
    }
    const double rate = static_cast<double>(mib) / client;
    const double shellRate = static_cast<double>(mib) / shell;
    const double signedRate = static_cast<double>(mib) / signedCheck;
    std::printf("file             %ld MiB\n", mib);
    std::printf("update checker   %8.1f MiB/s\n", rate);
    std::printf("  and signature  %8.1f MiB/s (digest and Ed25519 proof of the entry)\n", signedRate);
    std::printf("sha256sum        %8.1f MiB/s (process start included)\n", shellRate);
    // The verdict uses unrounded rates: 359 against 400 MiB/s prints 0.90 yet "NOT met", as 359 is
    // below 360. A missed target still exits with 0.
    std::printf("ratio            %8.2f (target >= 0.90: %s)\n", rate / shellRate,
                rate >= 0.9 * shellRate ? "met" : "NOT met");
    std::printf("  signed         %8.2f (target >= 0.90: %s)\n", signedRate / shellRate,
                signedRate >= 0.9 * shellRate ? "met" : "NOT met");
    return 0;
}
