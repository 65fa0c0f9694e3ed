#include "test_support/release_keys.h"

#include <stdexcept>

#include "test_support/whole_files.h"

namespace norvale::test_support {
namespace {

const std::filesystem::path kKeys = NORVALE_RELEASE_KEYS_DIR;

std::string Line(const std::filesystem::path& file) {
    std::string text = ReadWholeFile(file).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) throw std::runtime_error("no development release key at " + file.string());
    return text;
}

}  // namespace

std::string DevelopmentReleasePublicKey() { return Line(kKeys / "development.pub"); }

std::filesystem::path DevelopmentReleaseSecretKey(const std::filesystem::path& folder) {
    const std::filesystem::path copy = folder / "development.key";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(copy);
    WriteWholeFile(copy, Line(kKeys / "development.key") + "\n");
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return copy;
}

}  // namespace norvale::test_support
