/*
 * Turns one frame into telemetry text, with keys kept in insertion order. A missing map is written
 * as null, whereas player and duty are left out entirely when no bus is loaded.
 */
#include "openomsi/sim/telemetry_export.h"

#include <nlohmann/json.hpp>

namespace norvale::openomsi::sim {

std::string TelemetryJson(const Frame& frame, double updated, std::int64_t pid) {
    const Segment& s = *frame.state;
    nlohmann::ordered_json json;
    json["updated"] = updated;
    json["pid"] = pid;
    json["map"] = s.map ? nlohmann::ordered_json(*s.map) : nlohmann::ordered_json(nullptr);
    json["paused"] = s.paused;
    if (s.bus) json["player"] = {{"x", frame.position.x}, {"y", frame.position.y}};
    if (s.bus && s.duty) json["duty"] = {{"line", *s.duty}};
    return json.dump();
}

}  // namespace norvale::openomsi::sim
