/*
 * Turns the JSON text of a scenario into fully resolved segments, then plays them against real
 * time. Parse validates each entry while a running state carries inherited values from one segment
 * to the next, and it checks the time scale last because that check reads the finished segment
 * list. ScenarioPlayer keeps its place as a segment index plus the scenario seconds spent in that
 * segment. Advance moves this place, and Current works out position and distance from it without
 * changing anything.
 */
#include "openomsi/sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace norvale::openomsi::sim {

namespace {

using Json = nlohmann::json;

// Messages count segments from 1, so index 0 reads "segment 1 : ".
std::string Where(std::size_t segment) { return "segment " + std::to_string(segment + 1) + " : "; }

[[noreturn]] void Fail(const std::string& message) { throw ScenarioError("Scenario invalide : " + message); }

// Stops at the first key outside `known`, so a misspelt optional key is an error instead of a
// silently applied default.
void RejectUnknownKeys(const Json& object, const std::set<std::string>& known, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        if (!known.contains(key)) Fail(std::string(where).append("cle inconnue \"").append(key).append("\""));
    }
}

double FiniteNumber(const Json& value, const std::string& what) {
    if (!value.is_number()) Fail(what + " doit etre un nombre");
    const double number = value.get<double>();
    if (!std::isfinite(number)) Fail(what + " doit etre un nombre fini");
    return number;
}

Point ReadPoint(const Json& value, const std::string& what) {
    if (!value.is_array() || value.size() != 2) Fail(what + " doit etre [x, y]");
    return {FiniteNumber(value[0], what), FiniteNumber(value[1], what)};
}

std::optional<std::string> OptionalText(const Json& value, const std::string& what) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) Fail(what + " doit etre un texte ou null");
    return value.get<std::string>();
}

// A given bus replaces the inherited one whole: a `file` left out here becomes null and does not
// keep the earlier bus's file. Null means no bus is loaded.
std::optional<BusSpec> ReadBus(const Json& value, const std::string& where) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) Fail(where + "bus doit etre un objet ou null");
    RejectUnknownKeys(value, {"number", "file", "name"}, where + "bus : ");
    BusSpec bus;
    bus.number = value.value("number", Json());
    bus.file = value.value("file", Json());
    if (!bus.number.is_null() && !bus.number.is_string() && !bus.number.is_number()) {
        Fail(where + "bus.number doit etre un texte, un nombre ou null");
    }
    if (!bus.file.is_null() && !bus.file.is_string()) Fail(where + "bus.file doit etre un texte ou null");
    if (value.contains("name")) {
        if (!value["name"].is_string()) Fail(where + "bus.name doit etre un texte");
        bus.name = value["name"].get<std::string>();
    } else if (bus.number.is_string()) {
        // Without an explicit name the number stands in for it: "101" is used as it is, and 7
        // becomes "7". With neither, the name stays empty.
        bus.name = bus.number.get<std::string>();
    } else if (bus.number.is_number()) {
        bus.name = bus.number.dump();
    }
    return bus;
}

// Position along a polyline after `distance` metres.
Point Along(Point from, const std::vector<Point>& path, double distance) {
    // Uses up `distance` leg by leg. From (0,0) along (10,0) and (10,20), a distance of 15 spends
    // 10 on the first leg, leaving 5 of the next 20, so f = 0.25 and the result is (10,5).
    Point at = from;
    for (const Point& next : path) {
        const double leg = Distance(at, next);
        if (distance <= leg) {
            // A waypoint repeated at the same place gives a leg of length 0, and dividing by it
            // would produce NaN.
            if (leg == 0) return next;
            const double f = distance / leg;
            return {at.x + (next.x - at.x) * f, at.y + (next.y - at.y) * f};
        }
        distance -= leg;
        at = next;
    }
    // Reached with an empty path, or when `distance` exceeds the whole path: the result is then
    // the start or the last waypoint.
    return at;
}

}  // namespace

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double Segment::PathLength() const {
    // The leg from `from` to the first waypoint counts too, so `from` must be final before this is
    // called.
    double length = 0;
    Point at = from;
    for (const Point& next : path) {
        length += Distance(at, next);
        at = next;
    }
    return length;
}

// A segment without a path ends where it began, which lets the next one start from there as well.
Point Segment::End() const { return path.empty() ? from : path.back(); }

Scenario Scenario::Parse(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& e) {
        // Parser errors are rethrown as ScenarioError, so callers handle unreadable JSON like any
        // other invalid scenario.
        Fail(std::string("JSON illisible (") + e.what() + ")");
    }
    if (!root.is_object()) Fail("le fichier doit contenir un objet JSON");
    RejectUnknownKeys(
        root,
        {"name", "description", "map", "time_scale", "start", "expected_km", "expected_not_counted", "segments", "end"},
        "");

    Scenario scenario;
    scenario.name = root.value("name", std::string());
    scenario.description = root.value("description", std::string());
    if (root.contains("expected_km")) {
        const double km = FiniteNumber(root["expected_km"], "expected_km");
        if (km < 0) Fail("expected_km ne peut pas etre negatif");
        scenario.expectedKm = km;
    }
    // An empty object differs from a missing key: it sets an empty map, meaning no reason may be
    // reported, while a missing key leaves the expectation unset.
    if (root.contains("expected_not_counted")) {
        const Json& dropped = root["expected_not_counted"];
        if (!dropped.is_object()) Fail("expected_not_counted doit etre un objet {raison: km}");
        std::map<std::string, double> reasons;
        for (const auto& [reason, value] : dropped.items()) {
            const double km = FiniteNumber(value, "expected_not_counted." + reason);
            if (km < 0) Fail("expected_not_counted." + reason + " ne peut pas etre negatif");
            reasons[reason] = km;
        }
        scenario.expectedNotCounted = std::move(reasons);
    }
    if (root.contains("end")) {
        const Json& end = root["end"];
        // Comparing the JSON value directly also covers wrong types: a number or null equals
        // neither text and ends in the error.
        if (end == "hold") {
            scenario.end = EndMode::Hold;
        } else if (end == "exit") {
            scenario.end = EndMode::Exit;
        } else {
            Fail("end doit valoir \"hold\" ou \"exit\"");
        }
    }
    // The player relies on this list having an entry: once finished, it reads the last segment.
    if (!root.contains("segments") || !root["segments"].is_array() || root["segments"].empty()) {
        Fail("segments doit etre une liste non vide");
    }

    // Inherited state, starting from the top-level defaults.
    Segment state;
    state.map = root.contains("map") ? OptionalText(root["map"], "map") : std::nullopt;
    state.from = root.contains("start") ? ReadPoint(root["start"], "start") : Point{};

    const Json& segments = root["segments"];
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Json& s = segments[i];
        const std::string where = Where(i);
        if (!s.is_object()) Fail(where + "objet attendu");
        RejectUnknownKeys(s,
                          {"note", "bus", "map", "duty", "paused", "skew", "process", "telemetry", "send_refused",
                           "implausible", "at", "path", "speed", "duration", "wait"},
                          where);
        // Starts as a copy of the previous segment. The assignments below reset what belongs to a
        // single segment; bus, map, duty, paused, skew, process, telemetry and sendRefused carry
        // over.
        Segment segment = state;
        segment.note = s.value("note", std::string());
        segment.jump = false;
        segment.path.clear();
        segment.speed = 0;
        segment.duration = 0;
        segment.wait = false;
        // Not inherited, so each segment that may break the speed limit has to say so itself.
        segment.implausible = false;
        // For the first segment `state` has no path yet, so End() yields the scenario's start
        // point.
        segment.from = state.End();

        // A missing key keeps the inherited value, whereas an explicit null clears it. Hence the
        // contains() test before each read.
        if (s.contains("bus")) segment.bus = ReadBus(s["bus"], where);
        if (s.contains("map")) segment.map = OptionalText(s["map"], where + "map");
        if (s.contains("duty")) segment.duty = OptionalText(s["duty"], where + "duty");
        if (s.contains("send_refused")) segment.sendRefused = OptionalText(s["send_refused"], where + "send_refused");
        for (auto [key, flag] : {std::pair{"paused", &segment.paused}, std::pair{"telemetry", &segment.telemetry},
                                 std::pair{"wait", &segment.wait}, std::pair{"implausible", &segment.implausible}}) {
            if (!s.contains(key)) continue;
            if (!s[key].is_boolean()) Fail(where + key + " doit etre true ou false");
            *flag = s[key].get<bool>();
        }
        if (s.contains("skew")) {
            segment.skew = FiniteNumber(s["skew"], where + "skew");
            if (std::abs(segment.skew) > 3600) Fail(where + "skew doit rester entre -3600 et 3600 s");
        }
        if (s.contains("process")) {
            const Json& p = s["process"];
            // The integer test comes first so that get<int>() is not tried on text or null. A
            // value written 2.0 is refused too, being a floating-point number in JSON.
            if (!p.is_number_integer() || p.get<int>() < 0 || p.get<int>() > 8) {
                Fail(where + "process doit etre un entier de 0 a 8");
            }
            segment.process = p.get<int>();
        }
        // Must come before `path`: the path length, and so the duration, is measured from the new
        // starting point.
        if (s.contains("at")) {
            segment.from = ReadPoint(s["at"], where + "at");
            segment.jump = true;
        }
        if (s.contains("path")) {
            const Json& path = s["path"];
            if (!path.is_array() || path.empty()) Fail(where + "path doit etre une liste de points [x, y]");
            for (const Json& point : path) segment.path.push_back(ReadPoint(point, where + "path"));
            if (!s.contains("speed")) Fail(where + "un path demande speed (m/s)");
            if (s.contains("duration")) Fail(where + "un path tire sa duree de speed : retirez duration");
            segment.speed = FiniteNumber(s["speed"], where + "speed");
            // Speed is the divisor for the duration below, so zero cannot be accepted.
            if (segment.speed <= 0) Fail(where + "speed doit etre positif");
            // From (0,0) to (300,400) at 10 m/s the path is 500 m, giving 50 scenario seconds.
            segment.duration = segment.PathLength() / segment.speed;
        } else {
            if (s.contains("speed")) Fail(where + "speed sans path");
            // Without a duration the segment lasts 0 s, and the player passes through it at once
            // unless it waits.
            if (s.contains("duration")) {
                segment.duration = FiniteNumber(s["duration"], where + "duration");
                if (segment.duration < 0) Fail(where + "duration ne peut pas etre negative");
            }
        }
        scenario.segments.push_back(segment);
        // Overrides become the new baseline, so a change lasts until a later segment changes it
        // again.
        state = segment;
    }

    // The default of 1 goes through SetTimeScale as well, so the speed limit is checked even when
    // the file gives no scale.
    double scale = 1;
    if (root.contains("time_scale")) scale = FiniteNumber(root["time_scale"], "time_scale");
    scenario.SetTimeScale(scale);
    return scenario;
}

Scenario Scenario::Load(const std::filesystem::path& file) {
    // Binary mode hands the parser the file's bytes without newline translation.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScenarioError("Scenario introuvable : " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

void Scenario::SetTimeScale(double scale) {
    // Written as !(scale > 0) so that NaN is refused along with zero and negative values.
    if (!(scale > 0) || scale > 100) Fail("time_scale doit etre compris entre 0 (exclu) et 100");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // Scenario time runs `scale` times faster than real time, and so does the bus: 15 m/s at
        // scale 3 is exactly 45 and passes, at scale 4 it is 60 and is refused.
        const double real = s.speed * scale;
        if (!s.implausible && real > kEngineSpeedLimit) {
            std::ostringstream message;
            message << Where(i) << s.speed << " m/s x time_scale " << scale << " = " << real
                    << " m/s reels, au-dela des " << kEngineSpeedLimit
                    << " m/s que le moteur compte ; baissez speed ou time_scale, ou marquez implausible";
            Fail(message.str());
        }
    }
    // Assigned only after every segment has passed, so a refused scale leaves the previous one in
    // place.
    timeScale = scale;
}

double Scenario::DrivenMetres() const {
    double total = 0;
    for (const Segment& s : segments) total += s.PathLength();
    return total;
}

// Only a reference is kept: the scenario must outlive the player and keep its segments unchanged
// while it plays.
ScenarioPlayer::ScenarioPlayer(const Scenario& scenario) : scenario_(scenario) {}

// Spends the scaled time across as many segments as it covers. At scale 10, one real second is 10
// scenario seconds: a 4 s segment is completed and the next one is entered at offset 6. Negative
// input counts as zero.
void ScenarioPlayer::Advance(double realSeconds) {
    double remaining = std::max(0.0, realSeconds) * scenario_.timeScale;
    while (index_ < scenario_.segments.size()) {
        const Segment& s = scenario_.segments[index_];
        // A wait blocks before any of its own duration or path is played. The time still unspent
        // is dropped, so the bus does not leap ahead once released.
        if (s.wait && !released_ && !skipWaits_) return;
        const double left = s.duration - offset_;
        // Strictly less, so a segment ends exactly at its duration and one of length 0 is left
        // even when no time remains.
        if (remaining < left) {
            offset_ += remaining;
            elapsed_ += remaining;
            return;
        }
        remaining -= left;
        elapsed_ += left;
        // Adds the full path length rather than speed times time, which keeps rounding errors from
        // building up over the segments.
        before_ += s.PathLength();
        ++index_;
        offset_ = 0;
        // A release that came early is kept for the next wait.
        released_ = s.wait ? false : released_;
    }
}

// A flag, not a counter: it stays set until a waiting segment is left, and further calls before
// that change nothing.
void ScenarioPlayer::Release() { released_ = true; }

Frame ScenarioPlayer::Current() const {
    Frame frame;
    // After the end the frame keeps the last segment's state and its final position, so a held
    // scenario still has something to report.
    if (index_ >= scenario_.segments.size()) {
        frame.finished = true;
        frame.segment = scenario_.segments.size() - 1;
        frame.state = &scenario_.segments.back();
        frame.position = frame.state->End();
        frame.travelled = before_;
        return frame;
    }
    const Segment& s = scenario_.segments[index_];
    frame.segment = index_;
    // Points into the scenario's own segment list, so a frame is valid only as long as that list.
    frame.state = &s;
    frame.waiting = s.wait && !released_ && !skipWaits_;
    // The cap keeps rounding in speed times offset from reporting more metres than the path has. A
    // standing segment has speed 0 and gives 0.
    const double driven = std::min(s.speed * offset_, s.PathLength());
    frame.position = Along(s.from, s.path, driven);
    frame.travelled = before_ + driven;
    return frame;
}

}  // namespace norvale::openomsi::sim
