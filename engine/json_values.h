#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::engine {

// Reading values that come from outside (datagrams, telemetry, Cloud answers)
// the way the Windows side converts them: numbers and booleans read as text,
// numeric texts read as numbers, and a missing field reads as null.

// Parses a local input (datagram, telemetry file) as JSON without throwing;
// a discarded value when it is no JSON. Bytes that are not UTF-8 read as U+FFFD.
nlohmann::json ParseLocalJson(std::string_view text);

// A scalar as text: strings unchanged, integers in decimal, other numbers in
// their shortest invariant form (15 significant digits), booleans "True" /
// "False". Null, objects and arrays give nothing.
std::optional<std::string> ScalarText(const nlohmann::json& value);
std::optional<std::string> ScalarText(const nlohmann::ordered_json& value);
// Same, but nothing reads as the empty text.
std::string TextOf(const nlohmann::ordered_json& value);

// A finite floating-point number from a JSON number or a numeric text.
std::optional<double> NumberOf(const nlohmann::json& value);
std::optional<double> NumberOf(const nlohmann::ordered_json& value);

// An integer from a JSON number or a numeric text; fractions round half to even.
std::optional<std::int64_t> IntegerOf(const nlohmann::ordered_json& value);

// The field of an object, or null when the value is no object or lacks it.
const nlohmann::ordered_json& FieldOf(const nlohmann::ordered_json& object, std::string_view key);
const nlohmann::json& FieldOf(const nlohmann::json& object, std::string_view key);

// The non-null rows of a list; a single non-list value counts as one row and
// null as none.
std::vector<const nlohmann::ordered_json*> RowsOf(const nlohmann::ordered_json& value);

}  // namespace norvale::engine
