/*
 * Checks digests of text in memory and of files on disk, in lower and upper case hex. The
 * in-memory digest is held against fixed vectors, so a file test can use it as the reference for
 * content that has none. The fixture gives the file tests a scratch folder to write in.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support/scratch_folder.h"

namespace norvale {
namespace {

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input;
        const char* lower;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.input, HexCase::Lower), c.lower) << c.input;
        std::string upper = c.lower;
        // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char; digits pass through unchanged.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(Sha256Hex(c.input, HexCase::Upper), upper) << c.input;
    }
}

class Sha256OfFile : public ::testing::Test {
protected:
    test_support::ScratchFolder dir{"sha"};
};

TEST_F(Sha256OfFile, OneMebibyteOfLetterAMatchesTheBytesDigest) {
    // 1 MiB crosses many read blocks; "a" x 1,000,000 is the published vector, so
    // check both it and the 1 MiB file against the in-memory digest.
    const auto million = dir / "million-a.bin";
    {
        // The inner scope closes the stream, so the buffered bytes have reached the file before
        // the digest reads it.
        std::ofstream out(million, std::ios::binary);
        out << std::string(1'000'000, 'a');
    }
    EXPECT_EQ(Sha256FileHex(million, HexCase::Lower),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    const auto mib = dir / "mib.bin";
    std::string content(1 << 20, '\0');
    // The values repeat every 251 bytes, and no power of two is a multiple of 251, so neighbouring
    // blocks of such a size differ and swapping them would change the digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    {
        std::ofstream out(mib, std::ios::binary);
        out << content;
    }
    EXPECT_EQ(Sha256FileHex(mib, HexCase::Upper), Sha256Hex(content, HexCase::Upper));
}

TEST_F(Sha256OfFile, MissingFileThrowsWithItsName) {
    try {
        Sha256File(dir / "absent.bin");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("absent.bin"), std::string::npos);
    }
}

}  // namespace
}  // namespace norvale
