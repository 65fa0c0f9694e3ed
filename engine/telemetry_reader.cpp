/*
 * Reads the simulator's telemetry file and turns it into a sample, or into nothing when it is
 * unusable or out of date. Read loads the bytes into the shared buffer through ReadFile, then
 * ParseTelemetry checks them against the clock's Unix time. Failures end as an empty result, so
 * the caller simply tries again on a later pass.
 */
#include "engine/telemetry_reader.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "common/telemetry_pid.h"
#include "common/utf8.h"
#include "engine/json_values.h"
#include "platform/files.h"
#include "platform/platform_error.h"

namespace norvale::engine {

namespace {

std::optional<std::string> PidText(const nlohmann::json& pid) {
    // A boolean is refused before it can be turned into text and pass for a process id.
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

    // The age is negative when the sample is ahead of the clock: now 100 and updated 100.9 give
    // -0.9, which is accepted.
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
    // Only a JSON boolean can pause; a number or text leaves the flag false.
    sample.paused = paused.is_boolean() && paused.get<bool>();
    return sample;
}

bool TelemetryReader::ReadFile(const std::filesystem::path& path, std::string& buffer) {
    // Through the platform, which shares the file with a writer that replaces
    // it meanwhile: on Windows a reader that does not would make the game's
    // replacement fail, and the sample read then be the stale one.
    try {
        auto content = platform::ReadFileIfPresent(path, static_cast<std::size_t>(kMaxFileBytes));
        // The buffer keeps its former bytes here, so callers must go by the result.
        if (!content) return false;
        buffer = std::move(*content);
        return true;
    } catch (const platform::PlatformError&) {
        buffer.clear();
        return false;
    }
}

std::optional<TelemetrySample> TelemetryReader::Read(const Clock& clock) {
    try {
        // The order matters: ReadFile fills the buffer that the last test looks at.
        if (path_.empty() || !ReadFile(path_, buffer_) || buffer_.empty()) return std::nullopt;
        return ParseTelemetry(buffer_, clock.UnixSeconds());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace norvale::engine
