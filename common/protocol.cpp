/*
 * Holds the kilometre rounding, the session-token check and the masking of bearer tokens as free
 * functions without shared state, so each can be called alone and in any order.
 */
#include "common/protocol.h"

#include <algorithm>
#include <cmath>

#include "common/ascii.h"

namespace norvale::protocol {

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

double RoundHalfEven(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    // floor also works below zero: -2.5 at 0 places gives whole -3 and fraction 0.5, and fmod(-3,
    // 2) is -1, so it goes up to the even -2, while 2.5 stays at 2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return whole / scale;
}

double RoundKm(double km) { return RoundHalfEven(km, kKmDecimals); }

bool IsSessionToken(std::string_view token, TokenLetters letters) {
    const bool either = letters == TokenLetters::EitherCase;
    return token.size() == kTokenLength && std::all_of(token.begin(), token.end(), [either](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (either && c >= 'A' && c <= 'F');
           });
}

std::string MaskBearer(std::string_view text) {
    static constexpr std::string_view kWord = "bearer";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (AsciiStartsWithIgnoreCase(text.substr(i), kWord)) {
            std::size_t j = i + kWord.size();
            while (j < text.size() && IsAsciiSpace(text[j])) ++j;
            // Both white space and a following character are required; "Bearer" alone, or with
            // only blanks after it, is copied as it stands.
            if (j > i + kWord.size() && j < text.size()) {
                while (j < text.size() && !IsAsciiSpace(text[j])) ++j;
                out += "Bearer [MASQUE]";
                i = j;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace norvale::protocol
