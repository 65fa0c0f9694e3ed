#pragma once

#include <cstddef>

namespace norvale {

// Fills the buffer from the operating system's cryptographic random source.
// Throws std::runtime_error (from std::random_device) when the source cannot be read.
void FillRandom(void* buffer, std::size_t size);

}  // namespace norvale
