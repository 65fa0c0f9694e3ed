#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "cloud/server/http/message.h"

namespace norvale::server::http {

// Deepest nesting of objects and arrays accepted in a request body; the
// client's bodies nest two levels.
inline constexpr int kMaxJsonDepth = 8;

// The request body as a JSON object. Refusal 400 for text that is not JSON,
// not valid UTF-8, nested deeper than kMaxJsonDepth, or not an object.
Json ParseJsonObject(const Request& request);
// Nesting depth of JSON text, strings skipped (no parse).
int JsonNestingDepth(std::string_view text);

// Typed members of a body; each refuses with 400 and a French text naming the
// member when it is missing or of another JSON type.
std::string TextField(const Json& body, std::string_view key);
std::optional<std::string> OptionalTextField(const Json& body, std::string_view key);
bool BoolField(const Json& body, std::string_view key);
double NumberField(const Json& body, std::string_view key);  // finite number, not a boolean
std::int64_t IntegerField(const Json& body, std::string_view key);
const Json& ObjectField(const Json& body, std::string_view key);

// A member that may be null: nothing when it is null or absent, otherwise the
// value `read` takes from it (one of the readers above, with its refusals):
// NullableField(body, "km_cible", NumberField).
template <class Read>
auto NullableField(const Json& body, std::string_view key, Read read)
    -> std::optional<std::invoke_result_t<Read, const Json&, std::string_view>> {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return std::nullopt;
    return read(body, key);
}

// An identifier of a stored row: a positive whole number, given as a JSON
// number or as its decimal text (pages send the identifiers they read as text).
std::int64_t RowIdField(const Json& body, std::string_view key);

// A number as a JavaScript service writes it: integral values without a
// fraction (5000, not 5000.0), so clients that keep the written form show
// what a person expects.
Json NumberValue(double value);

}  // namespace norvale::server::http
