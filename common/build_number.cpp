#include "common/release.h"

namespace norvale {

// Alone in its object: a higher build of the same sources relinks the same
// libraries with another copy of this file (payload/payload_archive.cmake).
const int kBuildNumber = NORVALE_OBJECT_BUILD_NUMBER;

}  // namespace norvale
