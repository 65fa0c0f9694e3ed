/*
 * Runs the game loop that ties scenario, plugin host and telemetry file together. Step measures
 * real time since the previous call, advances the player, announces progress, and then passes the
 * resulting frame to the host and the export. The host gets its new view before handlers and
 * timers run, so they work with this step's state. Run repeats Step on a one-second schedule and
 * forwards releases in between.
 */
#include "openomsi/sim/simulator.h"

#include <cmath>
#include <sstream>
#include <system_error>

#include "openomsi/sim/telemetry_export.h"
#include "platform/files.h"
#include "platform/platform_error.h"

namespace norvale::openomsi::sim {

namespace {

using namespace std::chrono_literals;

double Seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

std::string Metres(double metres) {
    std::ostringstream out;
    out.precision(0);
    out << std::fixed << metres << " m";
    return out.str();
}

std::string Describe(const Segment& s) {
    std::ostringstream out;
    if (s.bus) {
        // dump() would put quotes around a text number, so text is taken directly; a null number
        // prints as null.
        out << "bus " << (s.bus->number.is_string() ? s.bus->number.get<std::string>() : s.bus->number.dump());
    } else {
        out << "aucun bus";
    }
    out << (s.duty ? ", ligne " + *s.duty : ", sans ligne");
    if (s.paused) out << ", pause";
    if (s.process != 0) out << ", processus " << s.process;
    if (s.skew != 0) out << ", decalage " << s.skew << " s";
    if (!s.telemetry) out << ", telemetrie arretee";
    if (s.sendRefused) out << ", envoi refuse";
    if (s.jump) out << ", saut en (" << s.from.x << ", " << s.from.y << ")";
    if (!s.path.empty()) out << ", " << Metres(s.PathLength()) << " a " << s.speed << " m/s";
    if (s.wait) out << ", attend \"go\"";
    return out.str();
}

}  // namespace

// parts_ is declared before player_ and so is initialised first; player_ needs its scenario
// pointer, which must not be null.
Simulator::Simulator(SimulatorParts parts) : parts_(std::move(parts)), player_(*parts_.scenario) {
    if (parts_.skipWaits) player_.SkipWaits();
}

// With EndMode::Hold and no exitAtEnd this stays false after the end, so Run keeps stepping and
// refreshing the outputs until stopped.
bool Simulator::Done() const {
    return started_ && frame_.finished && (parts_.exitAtEnd || parts_.scenario->end == EndMode::Exit);
}

void Simulator::Announce(const Frame& frame) {
    if (!parts_.say) return;
    // segment_ still holds the previous step's index here, and is empty before the first step, so
    // segment 0 is announced too. Segments passed entirely within one step get no line.
    if (segment_ != frame.segment && !frame.finished) {
        std::ostringstream line;
        line << "segment " << frame.segment + 1 << "/" << parts_.scenario->segments.size();
        if (!frame.state->note.empty()) line << " - " << frame.state->note;
        line << " (" << Describe(*frame.state) << ")";
        parts_.say(line.str());
    }
    if (frame.finished && !finishedSaid_) {
        finishedSaid_ = true;
        parts_.say("fin du scenario : " + Metres(frame.travelled) + " parcourus");
    }
}

void Simulator::Step() {
    const auto now = parts_.clock->Monotonic();
    // Making last_ equal to now gives the first Advance zero seconds.
    if (!started_) {
        started_ = true;
        start_ = now;
        last_ = now;
    }
    // Uses the measured interval rather than an assumed second, so a late step still moves the
    // scenario by the right amount.
    player_.Advance(Seconds(now - last_));
    last_ = now;
    frame_ = player_.Current();
    Announce(frame_);
    segment_ = frame_.segment;
    const Segment& s = *frame_.state;
    const double gameTime = parts_.clock->UnixSecondsExact() + s.skew;

    if (parts_.host != nullptr) {
        HostView view;
        if (s.bus) {
            view.busNumber = s.bus->number;
            view.busFile = s.bus->file;
        }
        view.map = s.map;
        view.now = gameTime;
        view.sendRefused = s.sendRefused;
        parts_.host->SetView(std::move(view));
        // The game announces the vehicle it starts with, then every change.
        if (!busKnown_ ? s.bus.has_value() : s.bus != bus_) {
            // The comparison covers number, file and name, so a new file alone counts as a change.
            // Starting without a bus announces nothing.
            parts_.host->VehicleChanged(s.bus ? std::optional<std::string>(s.bus->name) : std::nullopt);
        }
        // Timers run on real seconds since the first step, unaffected by the time scale.
        parts_.host->Tick(Seconds(now - start_));
    }
    busKnown_ = true;
    bus_ = s.bus;

    // While telemetry is off the file is left untouched, so its last stamp grows old.
    if (s.telemetry) {
        try {
            std::error_code ignored;
            std::filesystem::create_directories(parts_.telemetryFile.parent_path(), ignored);
            platform::WriteFileAtomic(parts_.telemetryFile, TelemetryJson(frame_, gameTime, parts_.pidOf(s.process)));
            ++writes_;
            writeFailed_ = false;
        } catch (const std::exception& e) {
            // A game does not stop over its export; say it once per failure run.
            if (!writeFailed_ && parts_.say) parts_.say(std::string("telemetrie non ecrite : ") + e.what());
            writeFailed_ = true;
        }
    }
}

void Simulator::Run(const std::atomic<bool>& stop, const std::atomic<unsigned>& releases) {
    // `releases` is a running total; `seen` records how many of its increments have already been
    // passed on.
    unsigned seen = 0;
    const auto consume = [&] {
        for (; seen < releases.load(); ++seen) player_.Release();
    };
    auto next = parts_.clock->Monotonic();
    while (!stop) {
        consume();
        Step();
        if (Done()) return;
        // Advancing a fixed schedule instead of adding a second to the current time prevents
        // drift. After a slow step the inner loop is skipped until the schedule is caught up.
        next += 1s;
        // Short sleeps so that a stop request or a release is seen quickly.
        while (!stop && parts_.clock->Monotonic() < next) {
            const auto left = next - parts_.clock->Monotonic();
            parts_.clock->Sleep(std::min<Clock::Duration>(left, 100ms));
            consume();
        }
    }
}

}  // namespace norvale::openomsi::sim
