/*
 * Copies three entries of the built install tree into a randomly named temporary folder, where
 * tests can read files or alter the layout, and deletes that folder when the object goes. The
 * built tree itself is only read.
 */
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

InstallCopy::InstallCopy() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("norvale-client-" + std::to_string(random()));
    fs::create_directories(root_);
    const fs::path stage = NORVALE_STAGE_DIR;
    for (const char* entry : {"Programme", "Norvale.ico", "version-build.txt"}) {
        fs::copy(stage / entry, root_ / entry, fs::copy_options::recursive);
    }
}

InstallCopy::~InstallCopy() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file that cannot be deleted, so the
    // destructor cannot end the test program.
    fs::remove_all(root_, ignored);
}

std::string InstallCopy::ReadFile(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void InstallCopy::EditLayout(const std::string& from, const std::string& to) const {
    std::string text = ReadFile(fs::path("Programme") / "Fenetre.ui");
    const std::size_t at = text.find(from);
    // Throwing stops a test that would otherwise go on with an unaltered layout.
    if (at == std::string::npos) throw std::runtime_error("layout has no " + from);
    text.replace(at, from.size(), to);
    std::ofstream(Layout(), std::ios::binary | std::ios::trunc) << text;
}
