/*
 * Packs files into a ZIP whose bytes follow from the inputs alone, and unpacks and proves such a
 * tree. When packing, WriteArchive returns the manifest that FormatManifest turns into text. When
 * installing, ParseManifest reads that text back, ExtractArchive writes the files and returns
 * their sizes and digests, and VerifyTree holds the tree against the manifest, reusing those
 * digests where it can. Packing, parsing, extracting and verifying all apply the same name rule,
 * IsSafeEntryName. Refusals are thrown as PayloadError, but filesystem calls made without an
 * error_code can throw their own exception.
 */
#include "payload/archive/payload_archive.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/hex.h"
#include "common/sha256.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"

namespace norvale::payload {

namespace {

// 2020-01-01 00:00:00 UTC: every entry gets this time, so the bytes depend on
// the files alone. ZIP keeps local times; the pack tool runs in UTC.
constexpr time_t kEntryTime = 1577836800;
// File type bits of a Unix mode, in octal. ZIP entries made on Unix keep the mode in the high 16
// bits of their external attributes.
constexpr zip_uint32_t kUnixFile = 0100000;
constexpr zip_uint32_t kUnixFolder = 0040000;
constexpr zip_uint32_t kUnixLink = 0120000;
constexpr zip_uint32_t kUnixTypeMask = 0170000;

// Discarding drops pending changes, so an exception in WriteArchive before the close writes no
// archive.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string ArchiveText(const std::filesystem::path& archive) { return platform::PathToUtf8(archive); }

// Gives a path found on disk the spelling used in the manifest, so VerifyTree can look it up: on
// Windows, bin\a.dll becomes bin/a.dll.
std::string EntryName(const std::filesystem::path& relative) {
    std::string name = platform::PathToUtf8(relative);
    // Only Windows separates with a backslash; elsewhere it is part of a name.
    if constexpr (platform::kIsWindows) std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

[[noreturn]] void Fail(const std::string& what) { throw PayloadError(what); }

// In one read: a stream iterator byte by byte takes seconds per program of a
// sanitized build.
std::string ReadBytes(const std::filesystem::path& file) {
    // Stays empty both for an absent file and for a read that throws, so callers see one
    // PayloadError for either.
    std::optional<std::string> bytes;
    try {
        bytes = platform::ReadFileIfPresent(file);
    } catch (const std::exception&) {
    }
    if (!bytes) Fail("Fichier illisible : " + file.string());
    return std::move(*bytes);
}

}  // namespace

std::string InvalidPayloadText(std::string_view reason, std::string_view name) {
    return "Paquet d’installation invalide — " + std::string(reason) + " : " + std::string(name);
}

bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    for (const char c : name) {
        // The cast matters where char is signed: bytes of accented UTF-8 letters would be negative
        // there and be refused as control characters.
        if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    std::size_t start = 0;
    // Walks the components: "a/b" gives "a" (start 0, end 1), then "b" (start 2, end 3), and start
    // 4 ends the loop. "a//b" gives an empty part at start 2 and is refused.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string FormatManifest(const Manifest& manifest) {
    // Sorts a copy, so the caller's manifest keeps its order.
    Manifest sorted = manifest;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string text;
    for (const ManifestEntry& entry : sorted) {
        // The name comes last because it may contain spaces; the three fields before it cannot.
        text += entry.sha256 + " " + std::to_string(entry.size) + " " + (entry.executable ? "x" : "-") + " " +
                entry.name + "\n";
    }
    return text;
}

Manifest ParseManifest(std::string_view text) {
    Manifest manifest;
    std::set<std::string, std::less<>> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Every line needs its newline, the last one too, so a text cut in mid-line is refused. An
        // empty text gives an empty manifest.
        if (end == std::string_view::npos) Fail("Manifeste du paquet tronqué.");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ManifestEntry entry;
        const std::size_t first = line.find(' ');
        // npos is passed on as it is, because npos + 1 would wrap to 0 and search from the start
        // again.
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        // With size 5, the spaces are at 64 and 66, the kind at 67, another space at 68 and the
        // name from 69. An empty name passes this test and is refused by IsSafeEntryName below.
        if (first != 64 || second == std::string_view::npos || second + 3 > line.size() || line[second + 2] != ' ') {
            Fail("Manifeste du paquet illisible.");
        }
        entry.sha256 = std::string(line.substr(0, 64));
        if (entry.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
            Fail("Manifeste du paquet illisible.");
        }
        const std::string_view size = line.substr(first + 1, second - first - 1);
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), entry.size);
        // from_chars stops at the first non-digit, so "12a" succeeds but leaves parsed.ptr short
        // of the end. A number too large for 64 bits shows in parsed.ec.
        if (size.empty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size()) {
            Fail("Manifeste du paquet illisible.");
        }
        const char kind = line[second + 1];
        if (kind != 'x' && kind != '-') Fail("Manifeste du paquet illisible.");
        entry.executable = kind == 'x';
        entry.name = std::string(line.substr(second + 3));
        if (!IsSafeEntryName(entry.name)) throw PayloadError(InvalidPayloadText("nom refusé", entry.name));
        if (!names.insert(entry.name).second) throw PayloadError(InvalidPayloadText("entrée en double", entry.name));
        manifest.push_back(std::move(entry));
    }
    return manifest;
}

Manifest WriteArchive(const std::filesystem::path& archive, std::vector<PackEntry> entries, int level) {
    if (level < 1 || level > 9) throw PayloadError("niveau de compression hors de 1 à 9 : " + std::to_string(level));
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::error_code ignored;
    // ZIP_EXCL refuses an existing file, so an old archive must go first. If removal fails,
    // zip_open reports it.
    std::filesystem::remove(archive, ignored);
    int error = 0;
    ZipHandle zip(zip_open(ArchiveText(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!zip) Fail("Archive impossible à créer : " + archive.string());

    Manifest manifest;
    // libzip reads the buffers when the archive is closed: they live until then.
    std::vector<std::string> contents;
    // The reserve is required, not just faster: a short string may hold its bytes inside the
    // object, so a growing vector would move them away from the pointers given to libzip.
    contents.reserve(entries.size());
    std::set<std::string> names;
    for (const PackEntry& entry : entries) {
        if (!IsSafeEntryName(entry.name)) throw PayloadError(InvalidPayloadText("nom refusé", entry.name));
        if (!names.insert(entry.name).second) throw PayloadError(InvalidPayloadText("entrée en double", entry.name));
        contents.push_back(ReadBytes(entry.source));
        const std::string& bytes = contents.back();
        // The final 0 leaves the buffer's ownership with contents; libzip must not free it.
        zip_source_t* source = zip_source_buffer(zip.get(), bytes.data(), bytes.size(), 0);
        if (source == nullptr) Fail(zip_strerror(zip.get()));
        const zip_int64_t index = zip_file_add(zip.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds.
            zip_source_free(source);
            Fail(zip_strerror(zip.get()));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // A program gets 0100755, which is 0x81ED, stored below as 0x81ED0000. ExtractArchive
        // shifts it back to read the type.
        const zip_uint32_t mode = kUnixFile | (entry.executable ? 0755 : 0644);
        if (zip_set_file_compression(zip.get(), at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0 ||
            zip_file_set_mtime(zip.get(), at, kEntryTime, 0) != 0 ||
            zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
            Fail(zip_strerror(zip.get()));
        }
        // Size and digest come from the very bytes handed to libzip, so a source file changed
        // meanwhile cannot make the manifest and archive disagree.
        manifest.push_back({entry.name, bytes.size(), Sha256Hex(bytes, HexCase::Lower), entry.executable});
    }
    // Compression and writing happen here. A failed close leaves the handle valid for ZipCloser to
    // discard; a successful one frees it, so it must be released before the destructor runs.
    if (zip_close(zip.get()) != 0) Fail(zip_strerror(zip.get()));
    static_cast<void>(zip.release());
    return manifest;
}

ExtractedFiles ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                              const std::function<void(std::size_t written, std::size_t count)>& fileWritten) {
    int error = 0;
    ZipHandle zip(zip_open(ArchiveText(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) Fail("Archive du paquet illisible : " + archive.string());
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) Fail(zip_strerror(zip.get()));

    // Every name first: nothing is written from an archive that names a place
    // outside the folder, a folder, a link or the same file twice.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // Raw means no character conversion: the bytes checked here are the ones later used for
        // the path.
        const char* raw = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
        if (raw == nullptr) Fail(zip_strerror(zip.get()));
        const std::string name(raw);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), i, 0, &system, &attributes) != 0) {
            Fail(zip_strerror(zip.get()));
        }
        // Only entries marked as Unix carry a mode: 0x81ED0000 gives 0x8000, a regular file. For
        // other systems the type is 0 and the name alone decides.
        const zip_uint32_t type = system == ZIP_OPSYS_UNIX ? (attributes >> 16) & kUnixTypeMask : 0;
        if (!IsSafeEntryName(name) || type == kUnixLink || type == kUnixFolder) {
            throw PayloadError(InvalidPayloadText("nom refusé", name));
        }
        if (!seen.insert(name).second) throw PayloadError(InvalidPayloadText("entrée en double", name));
        names.push_back(name);
    }

    std::filesystem::create_directories(folder.parent_path());
    // create_directory returns false when the folder exists, so extracted files never mix with an
    // earlier tree.
    if (!std::filesystem::create_directory(folder)) Fail("Dossier d’extraction déjà présent : " + folder.string());
    ExtractedFiles written;
    std::array<char, 65536> buffer{};
    // names was filled in archive order without gaps, so names[i] belongs to entry i.
    for (zip_uint64_t i = 0; i < names.size(); ++i) {
        const std::filesystem::path target = folder / platform::PathFromUtf8(names[i]);
        std::filesystem::create_directories(target.parent_path());
        zip_file_t* entry = zip_fopen_index(zip.get(), i, 0);
        if (entry == nullptr) Fail(zip_strerror(zip.get()) + std::string(" : ") + names[i]);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        Sha256Stream digest;
        std::uint64_t size = 0;
        bool ok = static_cast<bool>(out);
        // A target that did not open skips the loop. Inside it, 0 bytes is the normal end, while a
        // negative count or a failed write clears ok.
        while (ok) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
            if (n < 0) ok = false;
            if (n <= 0) break;
            ok = static_cast<bool>(out.write(buffer.data(), n));
            digest.Update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            size += static_cast<std::uint64_t>(n);
        }
        zip_fclose(entry);
        // Closing flushes the last buffered bytes, so a full disk may show only now; that is why
        // out is tested again after it.
        out.close();
        if (!ok || !out) throw PayloadError(InvalidPayloadText("fichier illisible", names[i]));
        const Sha256Digest sum = digest.Finish();
        written[names[i]] = {size, ToHex(sum.data(), sum.size(), HexCase::Lower)};
        if (fileWritten) fileWritten(static_cast<std::size_t>(i) + 1, names.size());
    }
    return written;
}

void VerifyTree(const std::filesystem::path& folder, const Manifest& manifest, const ExtractedFiles* extracted) {
    std::map<std::string, const ManifestEntry*> expected;
    // All names are checked before the first is joined to folder, so no path below can lead out
    // through "..".
    for (const ManifestEntry& entry : manifest) {
        if (!IsSafeEntryName(entry.name)) throw PayloadError(InvalidPayloadText("nom refusé", entry.name));
        expected.emplace(entry.name, &entry);
    }
    for (const ManifestEntry& entry : manifest) {
        const std::filesystem::path file = folder / platform::PathFromUtf8(entry.name);
        std::error_code error;
        // symlink_status does not follow a link, so a link to a file with the right content still
        // counts as missing.
        const auto status = std::filesystem::symlink_status(file, error);
        if (error || !std::filesystem::is_regular_file(status)) {
            throw PayloadError(InvalidPayloadText("fichier manquant", entry.name));
        }
        const std::uint64_t size = std::filesystem::file_size(file);
        const auto known = extracted != nullptr ? extracted->find(entry.name) : ExtractedFiles::const_iterator();
        // The null test must come first: without extraction results, known is a default iterator
        // that may not be compared or read.
        const bool fresh = extracted != nullptr && known != extracted->end() && known->second.first == size;
        const std::string sha = fresh ? known->second.second : Sha256FileHex(file, HexCase::Lower);
        if (size != entry.size || sha != entry.sha256) {
            throw PayloadError(InvalidPayloadText("fichier modifié", entry.name));
        }
    }
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Real folders are passed over, even empty ones. A link to a folder is not: it goes on to
        // the check below and is refused.
        if (it->is_directory() && !it->is_symlink()) continue;
        const std::string name = EntryName(std::filesystem::relative(it->path(), folder));
        // relative resolves links, so a link to a listed file can yield that file's listed name;
        // the is_symlink test still refuses it.
        if (!expected.contains(name) || !it->is_regular_file() || it->is_symlink()) {
            throw PayloadError(InvalidPayloadText("fichier en trop", name));
        }
    }
    // Runs only once the whole tree has passed, so a refused tree gains no execute permission
    // here. The bits are added to the existing ones.
    for (const ManifestEntry& entry : manifest) {
        if (!entry.executable) continue;
        std::filesystem::permissions(folder / platform::PathFromUtf8(entry.name),
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
}

}  // namespace norvale::payload
