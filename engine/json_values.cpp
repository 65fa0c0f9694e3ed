#include "engine/json_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/culture.h"
#include "common/protocol.h"
#include "common/utf8.h"

namespace norvale::engine {

namespace {

template <typename Json>
std::optional<std::string> ScalarTextOf(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.template get_ref<const std::string&>();
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return Culture::Invariant().FormatGeneral(value.template get<double>());
        case nlohmann::json::value_t::boolean:
            return std::string(value.template get<bool>() ? "True" : "False");
        default:
            return std::nullopt;
    }
}

std::optional<double> ParseNumberText(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return std::nullopt;
    const auto parsed = Culture::Invariant().ParseDouble(trimmed);
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    return parsed;
}

template <typename Json>
std::optional<double> NumberOfImpl(const Json& value) {
    if (value.is_number()) {
        const double d = value.template get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    if (value.is_string()) return ParseNumberText(value.template get_ref<const std::string&>());
    return std::nullopt;
}

template <typename Json>
const Json& FieldOfImpl(const Json& object, std::string_view key) {
    static const Json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<std::int64_t> RoundToInteger(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double r = protocol::RoundHalfEven(d, 0);
    // The largest double below 2^63, so the cast stays defined.
    if (r < -9.2233720368547748e18 || r > 9.2233720368547748e18) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

}  // namespace

nlohmann::json ParseLocalJson(std::string_view text) {
    // The Windows side decodes bytes that are not UTF-8 as U+FFFD rather than
    // refusing them; the JSON parser would refuse them, so repair first.
    std::string repaired;
    return nlohmann::json::parse(AsValidUtf8(text, repaired), nullptr, false);
}

std::optional<std::string> ScalarText(const nlohmann::json& value) { return ScalarTextOf(value); }
std::optional<std::string> ScalarText(const nlohmann::ordered_json& value) { return ScalarTextOf(value); }

std::string TextOf(const nlohmann::ordered_json& value) { return ScalarText(value).value_or(std::string()); }

std::optional<double> NumberOf(const nlohmann::json& value) { return NumberOfImpl(value); }
std::optional<double> NumberOf(const nlohmann::ordered_json& value) { return NumberOfImpl(value); }

std::optional<std::int64_t> IntegerOf(const nlohmann::ordered_json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) return RoundToInteger(value.get<double>());
    if (value.is_string()) {
        const std::string trimmed = Trim(value.get_ref<const std::string&>());
        std::int64_t i = 0;
        const char* end = trimmed.data() + trimmed.size();
        const char* begin = trimmed.data();
        if (begin != end && *begin == '+') ++begin;
        const auto [ptr, ec] = std::from_chars(begin, end, i);
        if (ec == std::errc() && ptr == end && begin != end) return i;
        const auto d = ParseNumberText(trimmed);
        if (d) return RoundToInteger(*d);
    }
    return std::nullopt;
}

const nlohmann::ordered_json& FieldOf(const nlohmann::ordered_json& object, std::string_view key) {
    return FieldOfImpl(object, key);
}
const nlohmann::json& FieldOf(const nlohmann::json& object, std::string_view key) { return FieldOfImpl(object, key); }

std::vector<const nlohmann::ordered_json*> RowsOf(const nlohmann::ordered_json& value) {
    std::vector<const nlohmann::ordered_json*> rows;
    if (value.is_null()) return rows;
    if (!value.is_array()) {
        rows.push_back(&value);
        return rows;
    }
    rows.reserve(value.size());
    for (const auto& row : value) {
        if (!row.is_null()) rows.push_back(&row);
    }
    return rows;
}

}  // namespace norvale::engine
