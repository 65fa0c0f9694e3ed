#pragma once

#include <string>

namespace norvale::cloud {

// The one Cloud Worker origin shared by the client, the driver engine and the
// update checker ("https://host", no path, no trailing slash). The
// environment variable NORVALE_CLOUD_ORIGIN, when set and not empty,
// overrides the value baked into the build (CMake NORVALE_CLOUD_ORIGIN):
// development and tests point everything at a local server that way.
std::string CloudOrigin();

// The origin baked into the build.
std::string BuiltInCloudOrigin();

// An extra CA certificate file (PEM) to trust besides the system's, for a
// local server's certificate: NORVALE_CA_BUNDLE, empty when unset.
std::string CloudCaBundle();

}  // namespace norvale::cloud
