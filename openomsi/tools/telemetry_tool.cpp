#include "openomsi/tools/telemetry_tool.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/culture.h"
#include "common/utf8.h"
#include "openomsi/tools/telemetry_file.h"
#include "openomsi/tools/tool_error.h"
#include "openomsi/tools/wrapper_names.h"
#include "platform/path_text.h"

namespace norvale::openomsi {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kSamples = 7;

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

std::string PidText(const Json& pid) {
    if (pid.is_string()) return pid.get<std::string>();
    if (pid.is_number_float()) {
        const double d = pid.get<double>();
        if (std::floor(d) == d && std::abs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
    }
    return pid.dump();
}

std::optional<std::int64_t> PidNumber(const Json& pid) {
    if (pid.is_number_integer()) return pid.get<std::int64_t>();
    const auto d = AsDouble(pid);
    if (!d || !std::isfinite(*d) || std::floor(*d) != *d || *d <= 0 || *d > 4e9) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

bool IsEmptyPid(const Json& pid) {
    if (pid.is_number()) return pid.get<double>() == 0;
    if (pid.is_string()) return pid.get<std::string>().empty();
    return false;
}

SampleVerdict Fail(std::string reason) { return {false, std::move(reason), 0, {}}; }

}  // namespace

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
    if (updated == nullptr || pid == nullptr || IsEmptyPid(*pid)) return Fail("JSON sans date updated ou PID.");

    const auto stamp = AsDouble(*updated);
    if (!stamp || !std::isfinite(*stamp)) return Fail("Telemetrie ancienne ou horloge incorrecte.");
    const double age = static_cast<double>(nowUnixSeconds) - *stamp;
    if (age < -6 || age > 15) return Fail("Telemetrie ancienne ou horloge incorrecte.");

    const auto number = PidNumber(*pid);
    const auto image = number ? processName(*number) : std::nullopt;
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

    return {true, {}, *stamp, PidText(*pid)};
}

namespace {

std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Activate(Console& console) {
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

    std::optional<double> lastStamp;
    std::optional<std::string> lastPid;
    int count = 0;
    std::string reason = "Aucun echantillon.";
    for (int sample = 0; sample < kSamples; ++sample) {
        const auto text = ReadWhole(path);
        const SampleVerdict verdict =
            text ? JudgeTelemetrySample(*text, clock.UnixSeconds(), processName) : SampleVerdict{false, absent, 0, {}};
        if (verdict.ok) {
            if (verdict.pidText != lastPid || (lastStamp && verdict.stamp < *lastStamp)) {
                lastStamp.reset();
                count = 0;
            }
            if (!lastStamp || verdict.stamp > *lastStamp) {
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
            count = 0;
            lastStamp.reset();
            lastPid.reset();
        }
        if (sample < kSamples - 1) clock.Sleep(1s);
    }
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
