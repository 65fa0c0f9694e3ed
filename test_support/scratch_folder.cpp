#include "test_support/scratch_folder.h"

#include <stdexcept>
#include <string>

#include "common/guid.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace norvale::test_support {

ScratchFolder::ScratchFolder(std::string_view label) {
    const auto root = platform::TempFolder().value_or(std::filesystem::temp_directory_path());
    path_ = root / ("norvale-" + std::string(label) + "-" + Guid::New().Compact());
    // A folder that already exists is never taken over: it may be someone else's.
    if (!std::filesystem::create_directory(path_)) {
        throw std::runtime_error("scratch folder already exists: " + path_.string());
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

ScratchFolder::~ScratchFolder() {
    try {
        platform::DeleteTreeForced(path_);
    } catch (const std::exception&) {
        // A folder left behind must not fail the test that used it.
    }
}

}  // namespace norvale::test_support
