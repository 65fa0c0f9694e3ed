#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The payload archive and its manifest: a ZIP of the install tree (deflate,
// no folder entries, forward-slash names) and one line per entry with its
// SHA-256, size and whether it is a program. The build writes both; the
// installer extracts the archive and proves the extracted tree against the
// manifest it carries before anything of the user's is touched.
namespace norvale::payload {

// A refusal with its French text, naming the entry concerned.
class PayloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ManifestEntry {
    std::string name;  // archive path, forward slashes
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool executable = false;
};
using Manifest = std::vector<ManifestEntry>;

// One line per entry, sorted by name: "<sha256> <size> <x|-> <name>\n".
std::string FormatManifest(const Manifest& manifest);
// Throws PayloadError on a malformed line, an unsafe or repeated name.
Manifest ParseManifest(std::string_view text);

// A name the installer may write: relative, '/'-separated, no empty, "." or
// ".." component, no backslash, no drive or stream colon, no control character.
bool IsSafeEntryName(std::string_view name);

struct PackEntry {
    std::string name;
    std::filesystem::path source;
    bool executable = false;
};

// Writes the archive from the files given, in name order, with fixed times
// and modes, so the same inputs always give the same bytes. Returns the
// manifest of what it wrote. Throws PayloadError. The product's archive is
// deflated at level 9; a build only the tests install may take a faster level
// (1 to 9), which the installer reads the same way.
Manifest WriteArchive(const std::filesystem::path& archive, std::vector<PackEntry> entries, int level = 9);

// What extraction wrote, by entry name: the size and SHA-256 of the bytes
// as they went to disk.
using ExtractedFiles = std::map<std::string, std::pair<std::uint64_t, std::string>>;

// Extracts every entry into folder (created; it must not exist yet). Every
// name is checked before the first file is written: an unsafe name, a folder
// entry, a link or a repeated name refuses the whole archive. Throws PayloadError.
// fileWritten, when given, is called after each file with how many are written
// and how many there are.
ExtractedFiles ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                              const std::function<void(std::size_t written, std::size_t count)>& fileWritten = {});

// Proves the tree against the manifest: every entry present with its size and
// SHA-256, nothing else in the tree. Then gives the programs their execute
// permission (Linux). Throws PayloadError naming the first entry that fails.
// Given what extraction wrote, a file whose size on disk is still the one
// written is not read again: its digest is the one taken while writing.
void VerifyTree(const std::filesystem::path& folder, const Manifest& manifest,
                const ExtractedFiles* extracted = nullptr);

// "Paquet d’installation invalide — " and the reason.
std::string InvalidPayloadText(std::string_view reason, std::string_view name);

}  // namespace norvale::payload
