/*
 * Makes a uniquely named folder on construction and deletes its whole tree on destruction.
 */
#include "cloud/server/testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace norvale::server::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvale-cloud-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in pattern, which path_ then keeps.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace norvale::server::testing
