#pragma once

#include <filesystem>
#include <string>

namespace norvale::test_support {

// The development release key of test_support/release-keys: the public key
// the development and test presets build the client with (hexadecimal)...
std::string DevelopmentReleasePublicKey();
// ...and a copy of its secret key in folder, readable by its owner only, as
// `norvale-cloud publish-release --sign` takes it (the checkout's is not).
std::filesystem::path DevelopmentReleaseSecretKey(const std::filesystem::path& folder);

}  // namespace norvale::test_support
