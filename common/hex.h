#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

enum class HexCase { Lower, Upper };

std::string ToHex(const void* data, std::size_t size, HexCase letterCase);
inline std::string ToHex(std::string_view bytes, HexCase letterCase) {
    return ToHex(bytes.data(), bytes.size(), letterCase);
}
// Either case; an odd length or a non-hex character gives nothing.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);

}  // namespace norvale
