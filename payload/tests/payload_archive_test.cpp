// The payload archive: reproducible packing, extraction that refuses unsafe
// archives before writing anything, and the proof of a tree against the manifest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "payload/archive/payload_archive.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::payload {
namespace {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;

// An archive written with libzip directly: the names the pack tool refuses.
void WriteRawArchive(const std::filesystem::path& archive, const std::vector<std::string>& names) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    // Static because libzip keeps a pointer to a buffer source and reads it in zip_close, after
    // the loop has ended.
    static const char kBytes[] = "contenu";
    for (const std::string& name : names) {
        // The length leaves out the terminating NUL, so an entry holds the 7 bytes of the word;
        // the final 0 tells libzip not to free the buffer.
        zip_source_t* source = zip_source_buffer(zip, kBytes, sizeof kBytes - 1, 0);
        // back() needs a non-empty name. A trailing slash asks for a folder entry, which has no
        // content, so the source made above has to be freed here; zip_file_add takes its source
        // over when it succeeds.
        if (name.back() == '/') {
            zip_source_free(source);
            ASSERT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_RAW), 0);
        } else {
            ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW), 0) << name;
        }
    }
    // libzip writes the archive on closing, so a failed write shows here and not in the calls
    // above.
    ASSERT_EQ(zip_close(zip), 0);
}

// Each test gets a new fixture and so its own scratch folder. Entries() writes the input files
// under "in" and lists them as archive name, source file and executable flag.
class PayloadArchiveTest : public ::testing::Test {
protected:
    test_support::ScratchFolder folder_{"payload"};
    std::vector<PackEntry> Entries() {
        WriteWholeFile(folder_ / "in" / "client", "programme");
        WriteWholeFile(folder_ / "in" / "note.txt", "note é");
        WriteWholeFile(folder_ / "in" / "build.txt", "70201");
        // Deliberately usable as a sorting check: version-build.txt is listed first, but in byte
        // order N comes before P and P before v, so the manifest must start with Norvale-V11.
        return {{"version-build.txt", folder_ / "in" / "build.txt", false},
                {"Norvale-V11", folder_ / "in" / "client", true},
                {"Programme/assets/note.txt", folder_ / "in" / "note.txt", false}};
    }
};

TEST_F(PayloadArchiveTest, SameInputsGiveTheSameBytesAndTheTreeMatchesTheManifest) {
    const Manifest first = WriteArchive(folder_ / "a.zip", Entries());
    // Entries() writes the inputs again here, so their file times may differ from the first round;
    // equal archives mean that those times leave no trace in the bytes.
    const Manifest second = WriteArchive(folder_ / "b.zip", Entries());
    EXPECT_EQ(ReadWholeFile(folder_ / "a.zip"), ReadWholeFile(folder_ / "b.zip"));
    EXPECT_EQ(FormatManifest(first), FormatManifest(second));
    // Sorted by name, one line each, and read back unchanged.
    const std::string text = FormatManifest(first);
    // Cuts the first line from after the digest to the line end: with the space at 64 and the
    // newline at 80, 80 - 64 - 1 gives the 15 characters expected. The 9 is the length of
    // "programme", the x its executable flag.
    EXPECT_EQ(text.substr(text.find(' ') + 1, text.find('\n') - text.find(' ') - 1), "9 x Norvale-V11");
    EXPECT_EQ(FormatManifest(ParseManifest(text)), text);

    ExtractArchive(folder_ / "a.zip", folder_ / "out");
    EXPECT_NO_THROW(VerifyTree(folder_ / "out", first));
    EXPECT_EQ(ReadWholeFile(folder_ / "out" / "Programme" / "assets" / "note.txt"), "note é");
    const auto perms = std::filesystem::status(folder_ / "out" / "Norvale-V11").permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST_F(PayloadArchiveTest, AChangedMissingOrExtraFileIsNamed) {
    const Manifest manifest = WriteArchive(folder_ / "a.zip", Entries());
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path&);
        // A std::string, so that the comparison with what() below is by content and not by
        // pointer.
        std::string expected;
    };
    // Both modified files keep their length (70202 for 70201, programmf for programme), so a check
    // of sizes alone would accept them. The link is expected as a missing file: a symbolic link
    // does not count as the file it replaces.
    const Case cases[] = {
        {"altered", [](const auto& out) { WriteWholeFile(out / "version-build.txt", "70202"); },
         "Paquet d’installation invalide — fichier modifié : version-build.txt"},
        {"same size, other bytes", [](const auto& out) { WriteWholeFile(out / "Norvale-V11", "programmf"); },
         "Paquet d’installation invalide — fichier modifié : Norvale-V11"},
        {"missing", [](const auto& out) { std::filesystem::remove(out / "Programme" / "assets" / "note.txt"); },
         "Paquet d’installation invalide — fichier manquant : Programme/assets/note.txt"},
        {"extra", [](const auto& out) { WriteWholeFile(out / "Programme" / "greffon.so", "x"); },
         "Paquet d’installation invalide — fichier en trop : Programme/greffon.so"},
        {"link instead of a file",
         [](const auto& out) {
             // The file has to go first, since create_symlink fails on an existing path.
             std::filesystem::remove(out / "version-build.txt");
             std::filesystem::create_symlink("/etc/hostname", out / "version-build.txt");
         },
         "Paquet d’installation invalide — fichier manquant : version-build.txt"},
    };
    int run = 0;
    for (const Case& c : cases) {
        // A new folder for each case, out0 to out4, keeps one case's damage out of the next.
        const auto out = folder_ / ("out" + std::to_string(run++));
        ExtractArchive(folder_ / "a.zip", out);
        c.change(out);
        try {
            VerifyTree(out, manifest);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const PayloadError& error) {
            EXPECT_EQ(error.what(), c.expected) << c.name;
        }
    }
}

TEST_F(PayloadArchiveTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    for (const char* bad :
         {"../evil.txt", "/etc/evil", "a\\b.txt", "Programme/../../evil", "dossier/", "C:evil", "a//b", "./a"}) {
        // The good name comes first on purpose: an extractor that checked names while writing
        // would already have created the folder for ok.txt when it met the bad one.
        WriteRawArchive(folder_ / "bad.zip", {"ok.txt", bad});
        const auto out = folder_ / "bad-out";
        EXPECT_THROW(ExtractArchive(folder_ / "bad.zip", out), PayloadError) << bad;
        EXPECT_FALSE(std::filesystem::exists(out)) << bad;
        EXPECT_FALSE(std::filesystem::exists(folder_.Path().parent_path() / "evil.txt")) << bad;
        EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
    }
    WriteRawArchive(folder_ / "twice.zip", {"a.txt", "b.txt"});
    EXPECT_TRUE(IsSafeEntryName("Programme/assets/logo.png"));
}

TEST_F(PayloadArchiveTest, AMalformedManifestIsRefused) {
    const std::string digest(64, 'a');
    // One broken rule per text, in order: a repeated name, a name that climbs out, a size that is
    // no number, a digest of 63 digits, an unknown flag, no final line end, and a digest of
    // letters that are not hexadecimal.
    for (const std::string& text :
         {digest + " 1 - a\n" + digest + " 1 - a\n", digest + " 1 - ../a\n", digest + " x - a\n",
          digest.substr(1) + " 1 - a\n", digest + " 1 y a\n", digest + " 1 - a", std::string(64, 'G') + " 1 - a\n"}) {
        EXPECT_THROW(ParseManifest(text), PayloadError) << text;
    }
}

}  // namespace
}  // namespace norvale::payload
