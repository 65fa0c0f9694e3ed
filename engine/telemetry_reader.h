#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace norvale::engine {

// An accepted sample of openOMSI's telemetry file.
struct TelemetrySample {
    double updated = 0;  // Unix time of the sample, seconds (may carry a fraction)
    std::string pid;     // simulator process id, as text
    double x = 0;        // player position, metres
    double y = 0;
    bool duty = false;    // a duty with a non-blank line is running
    bool paused = false;  // present and true
};

// Accepted when `updated`, `player.x`, `player.y` are finite numbers, `pid` is
// set and not 0, and the sample's age against the whole-second Unix time
// `nowUnixSeconds` lies within -6 s .. 15 s.
std::optional<TelemetrySample> ParseTelemetry(std::string_view text, std::int64_t nowUnixSeconds);

// Reads the file on every call; a missing, empty, locked, oversized or
// half-written file gives nothing. Never throws.
class TelemetryReader {
public:
    // Far above any real sample; keeps a runaway file from stalling a pass.
    static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1024} * 1024;

    explicit TelemetryReader(std::filesystem::path path) : path_(std::move(path)) {}
    std::optional<TelemetrySample> Read(const Clock& clock);
    const std::filesystem::path& Path() const { return path_; }

    // Reads the file's bytes into buffer; false when it cannot be read whole.
    static bool ReadFile(const std::filesystem::path& path, std::string& buffer);

private:
    std::filesystem::path path_;
    std::string buffer_;  // reused between passes
};

}  // namespace norvale::engine
