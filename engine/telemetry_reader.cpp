#include "engine/telemetry_reader.h"

#include <exception>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/telemetry_pid.h"
#include "common/utf8.h"
#include "engine/json_values.h"

namespace norvale::engine {

namespace {

std::optional<std::string> PidText(const nlohmann::json& pid) {
    if (pid.is_boolean()) return std::nullopt;
    auto text = ScalarText(pid);
    if (!text || NamesNoProcess(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<TelemetrySample> ParseTelemetry(std::string_view text, std::int64_t nowUnixSeconds) {
    const nlohmann::json doc = ParseLocalJson(text);
    if (!doc.is_object()) return std::nullopt;

    const auto& player = FieldOf(doc, "player");
    const auto updated = NumberOf(FieldOf(doc, "updated"));
    const auto x = NumberOf(FieldOf(player, "x"));
    const auto y = NumberOf(FieldOf(player, "y"));
    auto pid = PidText(FieldOf(doc, "pid"));
    if (!updated || !x || !y || !pid) return std::nullopt;

    const double age = static_cast<double>(nowUnixSeconds) - *updated;
    if (age < -6.0 || age > 15.0) return std::nullopt;

    TelemetrySample sample;
    sample.updated = *updated;
    sample.pid = std::move(*pid);
    sample.x = *x;
    sample.y = *y;
    const auto& duty = FieldOf(doc, "duty");
    if (duty.is_object()) {
        const auto line = ScalarText(FieldOf(duty, "line"));
        sample.duty = line && !Trim(*line).empty();
    }
    const auto& paused = FieldOf(doc, "paused");
    sample.paused = paused.is_boolean() && paused.get<bool>();
    return sample;
}

bool TelemetryReader::ReadFile(const std::filesystem::path& path, std::string& buffer) {
    buffer.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char chunk[4096];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (buffer.size() + got > kMaxFileBytes) return false;
        buffer.append(chunk, got);
    }
    return in.eof() && !in.bad();
}

std::optional<TelemetrySample> TelemetryReader::Read(const Clock& clock) {
    try {
        if (path_.empty() || !ReadFile(path_, buffer_) || buffer_.empty()) return std::nullopt;
        return ParseTelemetry(buffer_, clock.UnixSeconds());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace norvale::engine
