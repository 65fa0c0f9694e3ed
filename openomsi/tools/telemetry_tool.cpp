/*
 * Creates the telemetry file, or checks that a running game keeps it current. RunTelemetryTool
 * picks Activate or Check and turns their exceptions into code 1. Check takes up to seven samples
 * a second apart; TakeSample reads the file, and JudgeTelemetrySample decides whether that one
 * reading is recent, names a running simulator and holds a player position. One good sample is not
 * enough: Check wants two rising dates from the same pid with no failed sample between them, and
 * keeps its progress in local variables.
 */
#include "openomsi/tools/telemetry_tool.h"

#include <cmath>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/culture.h"
#include "common/telemetry_pid.h"
#include "common/utf8.h"
#include "openomsi/tools/telemetry_file.h"
#include "openomsi/tools/tool_error.h"
#include "openomsi/tools/wrapper_names.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/platform_error.h"

namespace norvale::openomsi {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Seven samples have six one-second pauses between them, which makes the 6 seconds announced by
// Check.
constexpr int kSamples = 7;

// A missing key, a null value and a parent that is not an object all give nullptr. The pointer
// leads into the parsed document and is valid only as long as that lives.
const Json* Field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A JSON value read as a floating-point number the way a script converts it:
// numbers as they are, texts parsed culture-independently.
std::optional<double> AsDouble(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return Culture::Invariant().ParseDouble(value.get<std::string>());
    return std::nullopt;
}

// The pid as text, as the engine reads it: a string as it is, a number in
// decimal; nothing for a boolean, an object or a list.
std::optional<std::string> PidText(const Json& pid) {
    if (pid.is_string()) return pid.get<std::string>();
    if (pid.is_number_integer()) return std::to_string(pid.get<std::int64_t>());
    if (pid.is_number_unsigned()) return std::to_string(pid.get<std::uint64_t>());
    if (pid.is_number_float()) return Culture::Invariant().FormatGeneral(pid.get<double>());
    return std::nullopt;
}

// Numbers and texts end up as the same integer: 1234, 1234.0 and "1234" all give 1234, while 12.5,
// 0.0 and 5e9 give nothing. The bounds are tested before the cast, because casting a double that
// does not fit the integer type is undefined.
std::optional<std::int64_t> PidNumber(const Json& pid) {
    if (pid.is_number_integer()) return pid.get<std::int64_t>();
    const auto d = AsDouble(pid);
    if (!d || !std::isfinite(*d) || std::floor(*d) != *d || *d <= 0 || *d > 4e9) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

// A lookup that fails confirms nothing: the sample fails, the next one asks again.
std::optional<std::string> ImageNameOf(const ProcessNameLookup& processName, std::int64_t pid) {
    try {
        return processName(pid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SampleVerdict Fail(std::string reason) { return {false, std::move(reason), 0, {}}; }

}  // namespace

// The tests go from the file's shape to its content, and the first failure gives the reason shown.
// The process is looked up before the player position, so a file left by a closed game is reported
// as such even when it still holds a bus.
SampleVerdict JudgeTelemetrySample(std::string_view text, std::int64_t nowUnixSeconds,
                                   const ProcessNameLookup& processName) {
    if (Trim(text).empty()) return Fail("Fichier vide : aucun export openOMSI.");
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        return Fail(e.what());
    }
    const Json* updated = Field(json, "updated");
    const Json* pid = Field(json, "pid");
    const auto pidText = pid != nullptr ? PidText(*pid) : std::nullopt;
    if (updated == nullptr || !pidText || NamesNoProcess(*pidText)) return Fail("JSON sans date updated ou PID.");

    const auto stamp = AsDouble(*updated);
    // A NaN would pass the range test below, because both comparisons are false for it.
    if (!stamp || !std::isfinite(*stamp)) return Fail("Telemetrie ancienne ou horloge incorrecte.");
    const double age = static_cast<double>(nowUnixSeconds) - *stamp;
    // With the clock at 1000, stamps from 985 to 1006 pass: at most fifteen seconds old, and at
    // most six seconds ahead.
    if (age < -6 || age > 15) return Fail("Telemetrie ancienne ou horloge incorrecte.");

    const auto number = PidNumber(*pid);
    const auto image = number ? ImageNameOf(processName, *number) : std::nullopt;
    if (!image || !(AsciiEqualsIgnoreCase(*image, "Omsi") || AsciiEqualsIgnoreCase(*image, "openomsi"))) {
        return Fail("PID simulateur non confirme.");
    }

    const Json* player = Field(json, "player");
    const Json* x = player != nullptr ? Field(*player, "x") : nullptr;
    const Json* y = player != nullptr ? Field(*player, "y") : nullptr;
    if (x == nullptr || y == nullptr) return Fail("Export actif mais aucun bus joueur.");
    const auto px = AsDouble(*x);
    const auto py = AsDouble(*y);
    if (!px || !py || !std::isfinite(*px) || !std::isfinite(*py)) return Fail("Position joueur invalide.");

    return {true, {}, *stamp, *pidText};
}

namespace {

// One sample: the file's verdict, or the read failure of a file that is there
// (held by the game, no access), which asking for a new activation would not cure.
SampleVerdict TakeSample(const std::filesystem::path& path, const std::string& absent, Clock& clock,
                         const ProcessNameLookup& processName) {
    try {
        const auto text = platform::ReadFileIfPresent(path);
        return text ? JudgeTelemetrySample(*text, clock.UnixSeconds(), processName) : Fail(absent);
    } catch (const platform::PlatformError& e) {
        return Fail(e.what());
    }
}

void Activate(Console& console) {
    // Shown before the file is created, so a failure still tells where it was to go.
    console.Line("Fichier : " + platform::PathToUtf8(GetQVTelemetryPath()));
    EnableQVTelemetry();
    console.Line("OK - FICHIER PRESENT, SANS ECRASEMENT.", Color::Green);
    console.Line("Redemarrez openOMSI, prenez un bus et lancez " + Wrapper("VERIFIER-TELEMETRIE") + ".");
}

int Check(Console& console, Clock& clock, const ProcessNameLookup& processName) {
    const auto path = GetQVTelemetryPath();
    console.Line("Fichier : " + platform::PathToUtf8(path));
    const std::string absent = "Fichier absent. Lancez " + Wrapper("ACTIVER-TELEMETRIE") + ".";
    if (!std::filesystem::exists(path)) throw ToolError(absent);
    console.Line("Controle sur 6 secondes. Laissez openOMSI ouvert avec un bus charge.");

    // No stamp yet is lower than any stamp.
    constexpr double kNoStamp = -std::numeric_limits<double>::infinity();
    double lastStamp = kNoStamp;
    std::optional<std::string> lastPid;
    int count = 0;
    std::string reason = "Aucun echantillon.";
    for (int sample = 0; sample < kSamples; ++sample) {
        const SampleVerdict verdict = TakeSample(path, absent, clock, processName);
        if (verdict.ok) {
            // A new pid or a stamp that went back starts the count over, and the current sample
            // then counts as the first. Before the first good sample lastPid is empty and differs
            // from every text.
            if (verdict.pidText != lastPid || verdict.stamp < lastStamp) {
                lastStamp = kNoStamp;
                count = 0;
            }
            // An unchanged stamp neither adds nor resets: 100, 100, 101 bring the count to 1, 1, 2
            // and succeed at the third sample.
            if (verdict.stamp > lastStamp) {
                ++count;
                lastStamp = verdict.stamp;
                lastPid = verdict.pidText;
            }
            reason = "Export recent, en attente de deux dates distinctes.";
            if (count >= 2) {
                console.Line("OK - TELEMETRIE RECENTE ET ACTUALISEE, BUS JOUEUR PRESENT.", Color::Green);
                console.Line("Ce test ne controle pas les associations ni la reservation Cloud.");
                return 0;
            }
        } else {
            reason = verdict.reason;
            // Good samples on either side of a failure do not add up.
            count = 0;
            lastStamp = kNoStamp;
            lastPid.reset();
        }
        if (sample < kSamples - 1) clock.Sleep(1s);
    }
    // The reason left by the last sample is the one reported, even if earlier samples failed
    // differently.
    throw ToolError(reason);
}

}  // namespace

int RunTelemetryTool(bool verify, Console& console, Clock& clock, const ProcessNameLookup& processName) {
    try {
        if (!verify) {
            Activate(console);
            return 0;
        }
        return Check(console, clock, processName);
    } catch (const std::exception& e) {
        console.Line(std::string("ECHEC : ") + e.what(), Color::Red);
        return 1;
    }
}

}  // namespace norvale::openomsi
