#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::openomsi::sim {

// The engine drops any move faster than 45 m/s between two samples (plus 2 m),
// so a scenario that is meant to be counted must stay below it in real time.
inline constexpr double kEngineSpeedLimit = 45.0;

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

double Distance(Point a, Point b);

// The player's bus as the game reports it. `number` and `file` keep the JSON
// type the scenario gave (text, number or null) because the plugin must pass
// them on exactly as the host returns them.
struct BusSpec {
    nlohmann::json number;
    nlohmann::json file;
    std::string name;  // what the "vehicle" handlers receive
    friend bool operator==(const BusSpec&, const BusSpec&) = default;
};

// One stretch of the scenario. Every state field holds its value for the whole
// segment; when the file leaves a field out it is inherited from the previous
// segment.
struct Segment {
    std::string note;
    std::optional<BusSpec> bus;
    std::optional<std::string> map;
    std::optional<std::string> duty;
    bool paused = false;
    double skew = 0;  // seconds added to the game's clock (telemetry stamps, omsi.util.now)
    int process = 0;  // 0: the stand-in itself; n: its n-th companion process
    bool telemetry = true;
    std::optional<std::string> sendRefused;  // the host's send fails with this reason
    bool implausible = false;                // may exceed the engine's speed limit on purpose

    Point from;               // position when the segment starts (after a jump)
    bool jump = false;        // the position jumps to `from` when the segment starts
    std::vector<Point> path;  // waypoints driven after `from`
    double speed = 0;         // metres per scenario second along the path
    double duration = 0;      // scenario seconds (path length / speed for a path)
    bool wait = false;        // scenario time stands still until released

    double PathLength() const;
    Point End() const;
};

enum class EndMode { Hold, Exit };

struct Scenario {
    std::string name;
    std::string description;
    double timeScale = 1;  // scenario seconds per real second
    std::optional<double> expectedKm;
    // What the engine should report as not counted, by its reason names
    // ("vitesse", "pause", …): a reason left out must not be reported.
    std::optional<std::map<std::string, double>> expectedNotCounted;
    std::vector<Segment> segments;
    EndMode end = EndMode::Hold;

    // Throws ScenarioError with a French message naming the faulty entry.
    static Scenario Parse(std::string_view json);
    static Scenario Load(const std::filesystem::path& file);

    // Refuses a time scale under which a segment not marked implausible would
    // move faster in real time than the engine counts.
    void SetTimeScale(double scale);

    double DrivenMetres() const;  // path lengths, jumps excluded
};

// Where the game stands at one moment of the scenario.
struct Frame {
    std::size_t segment = 0;
    const Segment* state = nullptr;
    Point position;
    double travelled = 0;  // metres driven along paths since the start
    bool waiting = false;
    bool finished = false;
};

// Plays a scenario against real elapsed time, compressed by its time scale.
class ScenarioPlayer {
public:
    explicit ScenarioPlayer(const Scenario& scenario);

    void Advance(double realSeconds);
    // Ends the current wait, or the next one when none is current.
    void Release();
    // Plays straight through every wait.
    void SkipWaits() { skipWaits_ = true; }
    Frame Current() const;
    double ScenarioSeconds() const { return elapsed_; }

private:
    const Scenario& scenario_;
    std::size_t index_ = 0;
    double offset_ = 0;   // scenario seconds into the current segment
    double elapsed_ = 0;  // scenario seconds since the start
    double before_ = 0;   // metres driven in the segments already left
    bool released_ = false;
    bool skipWaits_ = false;
};

}  // namespace norvale::openomsi::sim
