#pragma once

#include <string>

namespace norvale {

// The build number of this release, set once in the build (NORVALE_BUILD_NUMBER)
// and defined in one object of its own (common/build_number.cpp).
extern const int kBuildNumber;

// The release a build number names: major × 10000 + minor × 100 + patch, so
// 70201 is "7.2.1" and, run together, "721" (the uninstall entry's version).
inline std::string ReleaseName(int build) {
    return std::to_string(build / 10000) + "." + std::to_string(build / 100 % 100) + "." + std::to_string(build % 100);
}
inline std::string ReleaseDigits(int build) {
    return std::to_string(build / 10000) + std::to_string(build / 100 % 100) + std::to_string(build % 100);
}

}  // namespace norvale
