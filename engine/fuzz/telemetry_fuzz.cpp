// libFuzzer target: the bytes of openOMSI's telemetry file into the engine's
// reader, read at a fixed instant (the seeds' samples are stamped close to
// it). Refusing the sample is expected; a crash, an exception, a sanitizer
// finding or an accepted sample outside the reader's rules is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"
#include "engine/telemetry_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int64_t kNow = 1'780'000'000;
    if (size > norvale::engine::TelemetryReader::kMaxFileBytes) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sample = norvale::engine::ParseTelemetry(text, kNow);
    if (!sample) return 0;
    if (!std::isfinite(sample->updated) || !std::isfinite(sample->x) || !std::isfinite(sample->y)) __builtin_trap();
    const double age = static_cast<double>(kNow) - sample->updated;
    if (age < -6.0 || age > 15.0) __builtin_trap();
    if (sample->pid.empty() || sample->pid == "0" || !norvale::IsValidUtf8(sample->pid)) __builtin_trap();
    return 0;
}
