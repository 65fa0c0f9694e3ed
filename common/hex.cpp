/*
 * Converts bytes to hexadecimal text and back, two digits per byte with the high half first.
 */
#include "common/hex.h"

namespace norvale {

std::string ToHex(const void* data, std::size_t size, HexCase letterCase) {
    const char* digits = letterCase == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Marks a non-digit with -1, because 0 is a valid digit value.
    return -1;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
    // An even length also guarantees that text[i + 1] exists in the loop.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "2f" gives 2 * 16 + 15 = 47; two valid digits never exceed 255, so the cast loses
        // nothing.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

}  // namespace norvale
