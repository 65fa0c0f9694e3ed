#pragma once

#include <filesystem>
#include <string_view>

namespace norvale::test_support {

// A fresh folder of the test's own under the temporary folder ("norvale-LABEL-"
// and a GUID), readable by its owner only, deleted with everything in it
// (read-only files too) when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view label = "test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace norvale::test_support
