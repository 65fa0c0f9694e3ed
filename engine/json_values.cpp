/*
 * Turns loosely typed JSON into text and numbers. A parsed value goes through FieldOf to reach a
 * field, then through ScalarText or NumberOf to convert it. Text that fails to parse gives a
 * discarded value, which FieldOf treats like any other non-object, so bad input ends as an empty
 * optional from the converters.
 */
#include "engine/json_values.h"

#include <cmath>

#include "common/culture.h"
#include "common/utf8.h"

namespace norvale::engine {

nlohmann::json ParseLocalJson(std::string_view text) {
    // The Windows side decodes bytes that are not UTF-8 as U+FFFD rather than
    // refusing them; the JSON parser would refuse them, so repair first.
    std::string repaired;
    return nlohmann::json::parse(AsValidUtf8(text, repaired), nullptr, false);
}

std::optional<std::string> ScalarText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // The parser stores non-negative integers as unsigned, so 18446744073709551615 keeps all
        // its digits here; read as int64 it would come out as -1.
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return Culture::Invariant().FormatGeneral(value.get<double>());
        case nlohmann::json::value_t::boolean:
            return std::string(value.get<bool>() ? "True" : "False");
        default:
            return std::nullopt;
    }
}

std::optional<double> NumberOf(const nlohmann::json& value) {
    if (value.is_number()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string trimmed = Trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    const auto parsed = Culture::Invariant().ParseDouble(trimmed);
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    return parsed;
}

const nlohmann::json& FieldOf(const nlohmann::json& object, std::string_view key) {
    // Static because the function returns a reference: this null outlives the call, while a found
    // field refers into `object` and lasts no longer than it does.
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

}  // namespace norvale::engine
