/*
 * Turns a request body into a JSON object and reads typed members out of it, refusing bad input
 * with a 400. ParseJsonObject runs first, and its result is what the readers take. Those for
 * required members look the key up through Member, then check the JSON type before converting, and
 * report a mismatch through WrongType. The refusals are exceptions, so a route can read several
 * members in a row without checking each result.
 */
#include "cloud/server/http/json_body.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvale::server::http {

// Counts brackets without matching their kinds: {"a":[1]} gives 2. A stray closer can take the
// depth below zero, but the parser rejects such text afterwards.
int JsonNestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string and
                // brackets after it stay uncounted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

Json ParseJsonObject(const Request& request) {
    // Checked before parsing: the parser itself recurses once per level.
    if (JsonNestingDepth(request.body) > kMaxJsonDepth) throw Refusal(400, "Corps JSON trop imbriqué.");
    // With exceptions turned off, a syntax error comes back as a discarded value, tested on the
    // next line.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) throw Refusal(400, "Corps JSON invalide.");
    if (!body.is_object()) throw Refusal(400, "Le corps de la requête doit être un objet JSON.");
    return body;
}

namespace {

// Treats null like an absent member. The reference points into `body`, so it must not outlive it.
const Json& Member(const Json& body, std::string_view key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) throw Refusal(400, "Champ « " + std::string(key) + " » manquant.");
    return *found;
}

[[noreturn]] void WrongType(std::string_view key, std::string_view expected) {
    throw Refusal(400, "Champ « " + std::string(key) + " » : " + std::string(expected) + " attendu.");
}

}  // namespace

std::string TextField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (!v.is_string()) WrongType(key, "texte");
    return v.get<std::string>();
}

std::optional<std::string> OptionalTextField(const Json& body, std::string_view key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) WrongType(key, "texte");
    return found->get<std::string>();
}

bool BoolField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (!v.is_boolean()) WrongType(key, "booléen");
    return v.get<bool>();
}

double NumberField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (!v.is_number()) WrongType(key, "nombre");
    const double d = v.get<double>();
    if (!std::isfinite(d)) WrongType(key, "nombre");
    return d;
}

// Accepts a float that holds a whole number: 5000.0 gives 5000, while 5000.5 is refused.
std::int64_t IntegerField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (v.is_number_unsigned()) {
        // The parser stores non-negative integers as unsigned, so 9223372036854775808 can arrive
        // here and would not fit the signed result.
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            WrongType(key, "nombre entier");
        }
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Below 9e15, under 2^53, a double still holds each whole number exactly, and the cast
        // cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
    }
    WrongType(key, "nombre entier");
}

// As text, "42" gives 42, while "", "0", "-3" and a 19-digit number are refused.
std::int64_t RowIdField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        // 18 digits keep every value inside a signed 64-bit integer.
        const bool digits = !text.empty() && text.size() <= 18 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            const std::int64_t id = std::stoll(text);
            if (id > 0) return id;
        }
        WrongType(key, "identifiant");
    }
    // Stricter than IntegerField, which would let 42.0 through: an identifier must be written
    // without a fraction.
    if (!v.is_number_integer()) WrongType(key, "identifiant");
    const std::int64_t id = IntegerField(body, key);
    if (id <= 0) WrongType(key, "identifiant");
    return id;
}

const Json& ObjectField(const Json& body, std::string_view key) {
    const Json& v = Member(body, key);
    if (!v.is_object()) WrongType(key, "objet");
    return v;
}

// Values of 9e15 and beyond, fractions and non-finite values stay doubles, which keeps the integer
// cast in range.
Json NumberValue(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15) {
        return Json(static_cast<std::int64_t>(value));
    }
    return Json(value);
}

}  // namespace norvale::server::http
