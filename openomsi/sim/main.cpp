// openomsi: a stand-in for the openOMSI game on development machines. It hosts
// the real identification plugin, plays a scenario and keeps
// $HOME/.openomsi/telemetry.json current, so the whole Norvale chain can be
// driven without the game. Its process name is openomsi on purpose: the
// engine and the telemetry check accept only the game's process names.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "openomsi/sim/companions.h"
#include "openomsi/sim/plugin_host.h"
#include "openomsi/sim/scenario.h"
#include "openomsi/sim/simulator.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/udp.h"

namespace {

using namespace norvale;
using namespace norvale::openomsi::sim;

// These two live at namespace scope because a signal handler receives no context and the detached
// input thread may outlast the locals of Play. They are atomic since the handler, that thread and
// the simulator's loop share them.
std::atomic<bool> g_stop{false};
// A count rather than a flag: two quick "go" lines leave 2 here, where a flag would merge them
// into one.
std::atomic<unsigned> g_releases{0};

// Nothing but an atomic store belongs here. Printing or allocating in a signal handler could
// deadlock with the code it interrupted.
extern "C" void OnSignal(int) { g_stop = true; }

constexpr const char* kUsage =
    "usage : openomsi --scenario FICHIER [--plugin FICHIER] [--log FICHIER] [--send-port PORT]\n"
    "                 [--time-scale X] [--exit-at-end] [--no-wait] [--echo-log]\n"
    "        openomsi --check FICHIER\n"
    "Sur l'entree standard : \"go\" termine une attente du scenario, \"stop\" arrete.\n";

// An unset optional means "keep the default": no sendPort leaves the port the plugin chose, no
// timeScale leaves the scenario's own, and no plugin runs without a PluginHost.
struct Options {
    std::filesystem::path scenario;
    std::optional<std::filesystem::path> plugin;
    std::optional<std::filesystem::path> log;
    std::optional<std::uint16_t> sendPort;
    std::optional<double> timeScale;
    bool exitAtEnd = false;
    bool noWait = false;
    bool echoLog = false;
    bool check = false;
};

// std::endl flushes, so a program reading this output through a pipe sees each line at once.
void Say(const std::string& line) { std::cout << "openomsi: " << line << std::endl; }

// Exit status 2 marks a bad command line; failures while loading or playing a scenario return 1.
int Usage(const std::string& problem) {
    std::cerr << "openomsi: " << problem << "\n" << kUsage;
    return 2;
}

// Returns nullopt with a French message in `problem` at the first bad argument. A repeated option
// overwrites its earlier value.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& problem) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves `i` onto it, so the loop does not read the value as an
        // option. `a` still refers to the option's name afterwards, because it is bound to the
        // element and not to the index.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--exit-at-end") {
            options.exitAtEnd = true;
        } else if (a == "--no-wait") {
            options.noWait = true;
        } else if (a == "--echo-log") {
            options.echoLog = true;
        } else if (a == "--scenario" || a == "--check" || a == "--plugin" || a == "--log" || a == "--send-port" ||
                   a == "--time-scale") {
            const auto v = value();
            if (!v) {
                problem = a + " demande une valeur";
                return std::nullopt;
            }
            if (a == "--scenario" || a == "--check") {
                options.scenario = *v;
                // The last of the two options decides the mode as well as the file: "--scenario a
                // --check b" checks b, while "--check b --scenario a" plays a.
                options.check = a == "--check";
            } else if (a == "--plugin") {
                options.plugin = *v;
            } else if (a == "--log") {
                options.log = *v;
            } else if (a == "--send-port") {
                try {
                    const int port = std::stoi(*v);
                    // Thrown into the catch below, so that 70000 and "abc", on which std::stoi
                    // itself throws, end in the same message. The range must be tested on the int,
                    // since the cast would turn 65537 into 1.
                    if (port < 1 || port > 65535) throw std::out_of_range("port");
                    options.sendPort = static_cast<std::uint16_t>(port);
                } catch (const std::exception&) {
                    problem = "port invalide : " + *v;
                    return std::nullopt;
                }
            } else {
                try {
                    options.timeScale = std::stod(*v);
                } catch (const std::exception&) {
                    problem = "time-scale invalide : " + *v;
                    return std::nullopt;
                }
            }
        } else {
            problem = "argument inconnu : " + a;
            return std::nullopt;
        }
    }
    // An empty path means that neither --scenario nor --check was given, since both store their
    // file here.
    if (options.scenario.empty()) {
        problem = "--scenario manquant";
        return std::nullopt;
    }
    return options;
}

int Check(const Scenario& scenario) {
    double scenarioSeconds = 0;
    // Durations are in scenario time and are divided by the time scale for display: segments of 60
    // and 30 seconds at time_scale 10 give 9 real seconds.
    for (const Segment& s : scenario.segments) scenarioSeconds += s.duration;
    std::cout << "Scenario " << scenario.name << " : " << scenario.segments.size() << " segments, "
              << scenario.DrivenMetres() << " m parcourus, " << scenarioSeconds / scenario.timeScale
              << " s reelles hors attentes (time_scale " << scenario.timeScale << ")";
    if (scenario.expectedKm) std::cout << ", " << *scenario.expectedKm << " km attendus";
    std::cout << std::endl;
    return 0;
}

// `scenario` is handed on by address and must outlive the simulator. Without a user profile there
// is nowhere to put the telemetry, so the run ends with 1 before anything is started.
int Play(const Options& options, Scenario& scenario, const std::filesystem::path& self) {
    const auto profile = platform::UserProfile();
    if (!profile) {
        std::cerr << "openomsi: profil utilisateur introuvable (HOME)" << std::endl;
        return 1;
    }
    const auto folder = *profile / ".openomsi";
    const auto logFile = options.log.value_or(folder / "openomsi.log");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // With --log the file may lie outside `folder`, so its parent is created separately. The
    // error_code overload keeps a failure from ending the run.
    std::filesystem::create_directories(logFile.parent_path(), ignored);

    const bool echo = options.echoLog;
    // Captures copies, so the function stays valid wherever PluginHost stores it.
    const auto log = [logFile, echo](const std::string& line) {
        try {
            platform::AppendToFile(logFile, line + "\n");
        } catch (const std::exception& e) {
            // The game keeps running when its log cannot be written.
            std::cerr << "openomsi: journal non ecrit : " << e.what() << std::endl;
        }
        if (echo) Say("log : " + line);
    };
    const auto port = options.sendPort;
    const auto send = [port](std::uint16_t target, std::string_view payload, std::string* error) {
        // --send-port redirects every datagram: with 9000 given, a plugin sending to 5000 reaches
        // 9000; without it the datagram goes to 5000.
        return platform::SendLoopbackDatagram(port.value_or(target), payload, error);
    };

    // Declared before the simulator and therefore destroyed after it, which keeps the raw pointer
    // in `parts` valid. emplace builds the host in place because it can be neither copied nor
    // moved.
    std::optional<PluginHost> host;
    if (options.plugin) {
        host.emplace(log, send);
        // A plugin that cannot be read or run throws here, and main turns that into a message and
        // status 1.
        host->Load(*options.plugin);
        Say("plugin charge : " + options.plugin->string());
    }

    // The pidOf callback holds a reference to this object, so it too must be declared ahead of the
    // simulator.
    Companions companions(self);
    SimulatorParts parts;
    parts.scenario = &scenario;
    parts.host = host ? &*host : nullptr;
    parts.clock = &RealClock::Instance();
    parts.pidOf = [&companions](int process) { return companions.PidOf(process); };
    parts.say = Say;
    parts.telemetryFile = folder / "telemetry.json";
    parts.exitAtEnd = options.exitAtEnd;
    parts.skipWaits = options.noWait;
    Simulator simulator(parts);

    Say("scenario " + scenario.name + " (time_scale " + std::to_string(scenario.timeScale) + "), telemetrie " +
        parts.telemetryFile.string());

    // "go" ends a wait, "stop" ends the game; the reader is left blocked on
    // its read when the game ends, which the process exit takes care of.
    std::thread([] {
        // The thread touches only globals and its own locals, as it may still be blocked on input
        // when Play returns. End of input just ends the thread; the scenario carries on.
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "go") {
                ++g_releases;
            } else if (line == "stop" || line == "quit") {
                g_stop = true;
                return;
            }
        }
    }).detach();

    simulator.Run(g_stop, g_releases);
    Say("arret (" + std::to_string(simulator.TelemetryWrites()) + " ecritures de telemetrie)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Handled ahead of ParseArguments, which would reject --companion as unknown. The order,
    // parent id and then file, must match the argument list built in Companions::PidOf.
    if (args.size() == 3 && args[0] == "--companion") {
        try {
            return RunCompanion(std::stoll(args[1]), args[2]);
        } catch (const std::exception&) {
            return 2;
        }
    }
    std::string problem;
    const auto options = ParseArguments(args, problem);
    if (!options) return Usage(problem);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        Scenario scenario = Scenario::Load(options->scenario);
        // Applied before the check branch, so --check reports the duration at the overridden
        // scale.
        if (options->timeScale) scenario.SetTimeScale(*options->timeScale);
        if (options->check) return Check(scenario);
        // Companions are copies of this very program.
        return Play(*options, scenario, platform::CurrentExecutable());
    } catch (const std::exception& e) {
        std::cerr << "openomsi: " << e.what() << std::endl;
        return 1;
    }
}
