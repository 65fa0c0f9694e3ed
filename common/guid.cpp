/*
 * Makes random GUIDs and converts them to and from text. Both forms write the bytes in array
 * order, so Parse restores an equal value from either.
 */
#include "common/guid.h"

#include "common/hex.h"
#include "common/random.h"

namespace norvale {

Guid Guid::New() {
    Guid g;
    FillRandom(g.bytes_.data(), g.bytes_.size());
    // The mask keeps the random low half and sets the high half: 0xAB becomes 0x4B.
    g.bytes_[6] = static_cast<std::uint8_t>((g.bytes_[6] & 0x0F) | 0x40);  // version 4
    g.bytes_[8] = static_cast<std::uint8_t>((g.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses a dash in the wrong place as well as a missing one.
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) digits.push_back(text[i]);
        }
    } else if (text.size() == 32) {
        digits.assign(text);
    } else {
        return std::nullopt;
    }
    auto bytes = FromHex(digits);
    // FromHex rejects characters that are not hexadecimal, which were not checked above.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    Guid g;
    for (std::size_t i = 0; i < 16; ++i) g.bytes_[i] = (*bytes)[i];
    return g;
}

std::string Guid::Compact() const { return ToHex(bytes_.data(), bytes_.size(), HexCase::Lower); }

std::string Guid::Hyphenated() const {
    const std::string hex = Compact();
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

}  // namespace norvale
