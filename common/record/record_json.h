#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/record/record.h"

namespace norvale {

// The JSON reader's failure: text that is not JSON, nested deeper than
// kMaxJsonDepth or longer than kMaxJsonLength characters. Not an ApiError:
// callers report it with their own generic texts.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Characters are counted in UTF-16 code units, as the Windows side counts them.
inline constexpr std::size_t kMaxJsonLength = 8'000'000;
inline constexpr std::size_t kMaxJsonDepth = 100;

// Reads JSON text. The bytes are taken as UTF-8 whatever the answer declared:
// invalid sequences read as U+FFFD and a leading byte-order mark is skipped.
// Empty or blank text gives null. Integers read as integers, numbers with a
// decimal point as exact decimals, numbers with an exponent as floating-point
// values (one that overflows a double is a failure).
Value ReadJson(std::string_view text);

// A JSON object gives its record; empty text and any other JSON value (list,
// text, number, null) give an empty record.
Record ReadRecord(std::string_view text);

// Compact JSON, keys in insertion order, numbers in invariant form, non-ASCII
// text written as UTF-8 (invalid bytes as U+FFFD); a floating value that is
// not finite is written as null.
std::string WriteJson(const Value& value);
std::string WriteJson(const Record& record);

}  // namespace norvale
