#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// A random (version 4) GUID with the two text forms the system uses: the
// hyphenated one in shared state and Cloud bodies, the compact one in folder names.
class Guid {
public:
    static Guid New();
    // Accepts either text form, upper or lower case.
    static std::optional<Guid> Parse(std::string_view text);

    std::string Hyphenated() const;  // 8-4-4-4-12, lower case, 36 characters
    std::string Compact() const;     // 32 lower-case hexadecimal digits

    const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
    friend bool operator==(const Guid&, const Guid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace norvale
