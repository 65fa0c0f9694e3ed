/*
 * Reads the Cloud settings from the environment anew on each call, caching nothing.
 */
#include "cloud/client/cloud_settings.h"

#include <cstdlib>

#ifndef NORVALE_CLOUD_ORIGIN_DEFAULT
#error "NORVALE_CLOUD_ORIGIN_DEFAULT comes from the CMake cache variable NORVALE_CLOUD_ORIGIN"
#endif

namespace norvale::cloud {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // Building a std::string from null is undefined, so unset becomes empty, and callers cannot
    // tell the two apart.
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string BuiltInCloudOrigin() { return NORVALE_CLOUD_ORIGIN_DEFAULT; }

std::string CloudOrigin() {
    std::string origin = Environment("NORVALE_CLOUD_ORIGIN");
    return origin.empty() ? BuiltInCloudOrigin() : origin;
}

std::string CloudCaBundle() { return Environment("NORVALE_CA_BUNDLE"); }

}  // namespace norvale::cloud
