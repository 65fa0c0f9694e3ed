#include "common/random.h"

#include <cstring>
#include <random>

namespace norvale {

void FillRandom(void* buffer, std::size_t size) {
    // libstdc++ reads getrandom() on Linux and rand_s() on Windows here; both are
    // the system's cryptographic source, and neither needs an OS header in common.
    static thread_local std::random_device device;
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const unsigned int word = device();
        const std::size_t n = size < sizeof word ? size : sizeof word;
        std::memcpy(out, &word, n);
        out += n;
        size -= n;
    }
}

}  // namespace norvale
