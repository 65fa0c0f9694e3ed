#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::engine {

// Reading the local inputs (datagrams, the telemetry file) the way the Windows
// side converts them: numbers and booleans read as text, numeric texts read as
// numbers, and a missing field reads as null. The Cloud's answers are records
// (engine/answer_fields.h).

// Parses a local input (datagram, telemetry file) as JSON without throwing;
// a discarded value when it is no JSON. Bytes that are not UTF-8 read as U+FFFD.
nlohmann::json ParseLocalJson(std::string_view text);

// A scalar as text: strings unchanged, integers in decimal, other numbers in
// their shortest invariant form (15 significant digits), booleans "True" /
// "False". Null, objects and arrays give nothing.
std::optional<std::string> ScalarText(const nlohmann::json& value);

// A finite floating-point number from a JSON number or a numeric text.
std::optional<double> NumberOf(const nlohmann::json& value);

// The field of an object, or null when the value is no object or lacks it.
const nlohmann::json& FieldOf(const nlohmann::json& object, std::string_view key);

}  // namespace norvale::engine
