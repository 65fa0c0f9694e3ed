#pragma once

// The names that differ between the Windows product and the Linux build: one
// header per platform, with the same names in both.
#if defined(_WIN32)
#include "platform/windows/platform_constants.h"
#else
#include "platform/posix/platform_constants.h"
#endif
