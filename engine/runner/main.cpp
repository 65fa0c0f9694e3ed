// norvale-engine-runner: the driver engine without the client, for a drive
// against a real Cloud Worker and for diagnosis. It prints every phase, every
// message and every Cloud-confirmed kilometre figure as the engine writes
// them, and takes the driver's actions from its options or from stdin.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client/cloud_settings.h"
#include "cloud/client/engine_call.h"
#include "common/clock.h"
#include "common/culture.h"
#include "engine/counting_summary.h"
#include "engine/drive_state.h"
#include "engine/engine_run.h"
#include "engine/engine_thread.h"
#include "engine/platform_ports.h"
#include "platform/time_zone.h"

namespace {

using namespace norvale;
using namespace norvale::engine;

// Printed on stdout for --help and on stderr when Parse fails or no token is found. It repeats
// defaults and option names held in Options and Parse, such as port 48753, so a change there has
// to be made here too.
constexpr const char* kUsage =
    "usage: norvale-engine-runner [options]\n"
    "  --origin URL          Cloud Worker origin (default: NORVALE_CLOUD_ORIGIN, else the built-in one)\n"
    "  --ca-bundle FILE      extra CA certificate (default: NORVALE_CA_BUNDLE)\n"
    "  --token-file FILE     file whose first line is the driver's session token; '-' reads it from stdin\n"
    "                        (default: the environment variable NORVALE_DRIVER_TOKEN)\n"
    "  --telemetry FILE      openOMSI telemetry file (default: ~/.openomsi/telemetry.json)\n"
    "  --port N              datagram port (default 48753; 0: any free port, for tests)\n"
    "  --mutex NAME          single-run lock (default Local\\NorvaleSyncUnique)\n"
    "  --rearm --previous-pid PID --previous-key KEY --idle-seen\n"
    "                        start as a run that follows a finished service\n"
    "  --finish-after S      ask for the end of the service S seconds after it became active\n"
    "  --choose NUMERO       answer a conflict between associations with this fleet number\n"
    "  --close-interrupted   confirm the closing of an interrupted service when the engine offers it\n"
    "  --runs N              after a confirmed end, start up to N runs in all (re-arm), as the client does\n"
    "stdin commands, one a line: fin, stop, cloturer, choix NUMERO, associations\n"
    "Ctrl-C asks the run to stop (no effect once a service start was tried); a second Ctrl-C quits at once.\n"
    "SIGTERM asks the run to stop and quits 2.5 s later at the latest, as the client closing does: a service\n"
    "still open is left to the next run's recovery.\n"
    "exit code: 0 when the last run ended Termine or Arrete, 1 on Erreur, 2 on bad usage, 143 when SIGTERM\n"
    "left a run behind\n";

// What the command line settles once for the whole program. Main keeps it const and copies out
// what changes between runs, so a re-arm alters its own copy of start and not the one here.
struct Options {
    std::string origin;
    std::string caBundle;
    std::string tokenFile;
    std::filesystem::path telemetry;
    std::uint16_t port = 48753;
    std::string mutexName = "Local\\NorvaleSyncUnique";
    DriveStart start;
    // Empty means the end is not asked for by time. A value of 0 is different: it asks as soon as
    // the main loop sees the service active.
    std::optional<double> finishAfter;
    std::string choose;
    bool closeInterrupted = false;
    int runs = 1;
};

// Written by the handler and polled by the main loop. It is never reset, so one Ctrl-C also keeps
// a further run from starting.
std::atomic<int> g_signals{0};
extern "C" void OnSignal(int) {
    // fetch_add returns the count before the increment: the first Ctrl-C gets 0 and is only
    // recorded, the second gets 1 and leaves at once with 130, which is 128 + 2 for SIGINT.
    if (g_signals.fetch_add(1) >= 1) std::_Exit(130);
}

// SIGTERM (a supervisor, a test harness, the session ending) is answered the
// way the client answers its own closing: the run is asked to stop and given
// as long as the client gives it, then the runner leaves anyway. An open
// service stays locked on the Cloud for the next run's recovery; a runner that
// outlived its supervisor would hold its output open instead.
std::atomic<bool> g_terminate{false};
// Only a flag is set, because little else is allowed in a signal handler. The main loop notices it
// at its next poll and does the printing, the stop request and the deadline.
extern "C" void OnTerminate(int) { g_terminate = true; }
constexpr auto kTerminateWait = std::chrono::milliseconds(2500);

// Print is called both by the main loop and by the observer that Observe installs. The lock keeps
// each line whole when they meet.
std::mutex g_print;
void Print(const std::string& line) {
    const std::string stamp =
        FormatTime(platform::MachineTimeZone().LocalTime(std::chrono::system_clock::now()), "HH:mm:ss");
    std::lock_guard lock(g_print);
    // endl flushes each line. That matters because _Exit does not promise to flush, and a script
    // reading a pipe sees the line as it is written.
    std::cout << stamp << "  " << line << std::endl;
}

// Starts from the defaults of the environment and lets the options overwrite them. An empty result
// means an unknown option, a missing value or a refused one, and Main answers it with the usage
// text and exit code 2.
std::optional<Options> Parse(int argc, char** argv) {
    // The setters below capture this object by reference and write straight into it, so it has to
    // be declared before the map.
    Options o;
    o.origin = cloud::CloudOrigin();
    o.caBundle = cloud::CloudCaBundle();
    o.telemetry = DefaultTelemetryPath();
    // Options that take a value; each setter refuses a value it cannot use.
    const std::map<std::string, std::function<bool(const std::string&)>> valued = {
        {"--origin", [&](const std::string& v) { return o.origin = v, true; }},
        {"--ca-bundle", [&](const std::string& v) { return o.caBundle = v, true; }},
        {"--token-file", [&](const std::string& v) { return o.tokenFile = v, true; }},
        {"--telemetry", [&](const std::string& v) { return o.telemetry = v, true; }},
        {"--port",
         [&](const std::string& v) {
             const int port = std::atoi(v.c_str());
             // atoi gives 0 for text that is not a number, so 0 is accepted only when the text is
             // exactly "0". Thus "abc" is refused, "0" means any free port, and 70000 fails the
             // range test before the cast to 16 bits could wrap it.
             if (port < 0 || port > 65535 || (port == 0 && v != "0")) return false;
             o.port = static_cast<std::uint16_t>(port);
             return true;
         }},
        {"--mutex", [&](const std::string& v) { return o.mutexName = v, true; }},
        {"--previous-pid", [&](const std::string& v) { return o.start.previousPid = v, true; }},
        {"--previous-key", [&](const std::string& v) { return o.start.previousKey = v, true; }},
        {"--finish-after", [&](const std::string& v) { return o.finishAfter = std::atof(v.c_str()), true; }},
        {"--choose", [&](const std::string& v) { return o.choose = v, true; }},
        {"--runs", [&](const std::string& v) { return o.runs = std::max(1, std::atoi(v.c_str())), true; }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rearm") {
            o.start.rearm = true;
        } else if (a == "--idle-seen") {
            o.start.idleSeen = true;
        } else if (a == "--close-interrupted") {
            o.closeInterrupted = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            const auto option = valued.find(a);
            // The order of the tests matters: the bounds check comes before argv[++i] is read. The
            // increment also consumes the value, so the loop does not take it for an option, even
            // when it starts with a dash.
            if (option == valued.end() || i + 1 >= argc || !option->second(argv[++i])) return std::nullopt;
        }
    }
    return o;
}

// Trailing carriage returns and spaces are cut so that a token file with Windows line endings
// gives the same token. Empty input gives an empty string, which Main refuses as a missing token.
std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The driver's commands typed on stdin, handed to the main loop.
class Commands {
public:
    // getline blocks until a line comes, so reading has a thread of its own and the main loop
    // keeps polling the engine. At the end of input the thread ends, and lines already queued can
    // still be fetched.
    void Start() {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                // Taken only once a line has been read. Held across getline, it would make Next
                // wait for the driver to type.
                std::lock_guard lock(mutex_);
                lines_.push(line);
            }
        }).detach();
    }
    // Does not wait for input: an empty result means no line is queued. The main loop calls it
    // until then, so several lines typed together are applied in one poll, in the order typed.
    std::optional<std::string> Next() {
        std::lock_guard lock(mutex_);
        if (lines_.empty()) return std::nullopt;
        std::string line = lines_.front();
        lines_.pop();
        return line;
    }

private:
    std::mutex mutex_;
    std::queue<std::string> lines_;
};

// Answers the request now in kAssist, for both the typed command and --choose. The answer carries
// the id of that request, which is how the main loop later recognises that it has been answered.
void Choose(DriveState& state, const std::string& numero) {
    const auto assist = state.Entry(key::kAssist);
    if (!assist) {
        Print("(aucune demande de choix en cours)");
        return;
    }
    // The key joins the two fields with a bar: numero_omsi 1234 and fichier_bus x.bus give
    // "1234|x.bus".
    state.Set(key::kChoice, DriveEntry::Make({{"id", S(assist, "id")},
                                              {"key", S(assist, "numero_omsi") + "|" + S(assist, "fichier_bus")},
                                              {"numero", numero}}));
    Print("choix envoye : " + numero);
}

// Commands only write to the shared state and do not call the engine. An empty line is ignored,
// and an unknown one is reported without ending the run.
void Apply(const std::string& command, DriveState& state) {
    if (command == "fin") {
        state.Set(key::kFinish, true);
    } else if (command == "stop") {
        state.Set(key::kStop, true);
    } else if (command == "cloturer") {
        // The confirmation is the id of the offered recovery itself, the same value that
        // --close-interrupted writes in Main.
        state.Set(key::kRecover, state.Text(key::kRecoveryId));
    } else if (command.rfind("choix ", 0) == 0) {
        // rfind with position 0 tests for a prefix. "choix " is six characters long, so "choix
        // 412" passes on "412", while "choix" alone is reported as unknown.
        Choose(state, command.substr(6));
    } else if (command == "associations") {
        state.IncrementAssociationsRevision();
    } else if (!command.empty()) {
        Print("commande inconnue : " + command);
    }
}

void Observe(DriveState& state) {
    // The map of last texts sits behind a shared pointer because the lambda is not mutable: its
    // captures are const, but what the pointer refers to can still be changed.
    state.SetObserver([&state, last = std::make_shared<std::map<std::string, std::string>>()](std::string_view key,
                                                                                              const DriveValue& value) {
        const std::string text = FormatDriveValue(value);
        if (key == key::kPhase || key == key::kInfo) {
            auto& previous = (*last)[std::string(key)];
            // Phase and info are printed only when their text changes. Without this, a report
            // failing every 10 s would repeat the same information line each time.
            if (previous == text) return;
            previous = text;
            Print(std::string(key == key::kPhase ? "phase : " : "info  : ") + text);
        } else if (key == key::kSeq) {
            // A report's answer writes numero, statut and km before seq.
            Print("km confirmes : " + Culture::Invariant().FormatFixed(state.Real(key::kKm), 5, false) + " (releve " +
                  text + ", " + state.Text(key::kStatut) + ", bus " + state.Text(key::kNumero) + ")");
        } else if (key == key::kKm && state.Text(key::kPhase) != phase::kActif &&
                   state.Text(key::kPhase) != phase::kFinEnCours) {
            // During an active or ending service a report's answer sets km and then seq, and the
            // seq branch prints the figure. Only a km set in another phase is printed here,
            // otherwise every report would appear twice.
            Print("km confirmes (service interrompu) : " +
                  Culture::Invariant().FormatFixed(state.Real(key::kKm), 5, false));
        } else if (key == key::kOffline && text == "True") {
            Print("cloud  : hors ligne, nouvel essai automatique");
        }
    });
}

// At the end of a run, what the service did not count and what still waits
// for the Cloud, as the driver's dashboard says it; then the same figures in
// the invariant form, one "reason=km" a reason, for scripts that check them.
void PrintCountingSummary(const DriveState& state) {
    const SummaryFormat format{
        [](double km) { return Culture::French().FormatFixed(km, 2, true); },
        [](DriveTime at) { return FormatTime(platform::MachineTimeZone().LocalTime(at), "HH:mm"); }};
    for (const std::string& line : CountingSummary(&state, format)) Print("bilan : " + line);
    const DriveEntryPtr notCounted = state.Entry(key::kNotCounted);
    // No entry means no stretch was dropped, and then the line for scripts is left out altogether
    // rather than printed empty.
    if (!notCounted) return;
    std::string figures;
    for (const auto& [field, value] : notCounted->All()) {
        const auto* stretch = std::get_if<DriveEntryPtr>(&value);
        // Each field holds a nested entry with its own km. The pointer is tested before use, and a
        // field without such an entry or without a number is shown as 0.00000.
        const auto* km = stretch && *stretch ? std::get_if<double>(&(*stretch)->Get(reason::kKm)) : nullptr;
        if (!figures.empty()) figures += ' ';
        figures += field + "=" + Culture::Invariant().FormatFixed(km ? *km : 0.0, 5, false);
    }
    Print("km non comptes : " + figures);
}

int Main(int argc, char** argv) {
    const auto parsed = Parse(argc, argv);
    if (!parsed) {
        std::cerr << kUsage;
        return 2;
    }
    const Options& options = *parsed;

    std::string token;
    if (options.tokenFile == "-") {
        // Takes only the first line of stdin. This has to happen before Commands starts its
        // reader, which would otherwise queue the token as a command; the lines after it remain
        // commands.
        token = FirstLine(std::cin);
    } else if (!options.tokenFile.empty()) {
        std::ifstream in(options.tokenFile);
        if (!in) {
            std::cerr << "jeton illisible : " << options.tokenFile << "\n";
            return 2;
        }
        token = FirstLine(in);
    } else if (const char* env = std::getenv("NORVALE_DRIVER_TOKEN")) {
        token = env;
    }
    if (token.empty()) {
        std::cerr << "aucun jeton : --token-file ou NORVALE_DRIVER_TOKEN\n" << kUsage;
        return 2;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnTerminate);
    Commands commands;
    commands.Start();

    Print("origine : " + options.origin + ", telemetrie : " + options.telemetry.string() +
          ", port : " + std::to_string(options.port));
    // Holds the start of the coming run: first the one from the options, then the one rebuilt at
    // the bottom of the loop from the run just finished.
    DriveStart start = options.start;
    std::string lastPhase;
    for (int run = 1; run <= options.runs; ++run) {
        // Each run gets a fresh state, so requests such as kFinish or kStop do not carry over. The
        // observer is attached before the engine thread exists, so that the first phase is not
        // missed.
        auto state = DriveState::Create(start);
        Observe(*state);
        auto call = cloud::MakeEngineCall({options.origin, options.caBundle});
        EngineSettings settings;
        settings.mutexName = options.mutexName;
        settings.port = options.port;
        settings.telemetryPath = options.telemetry;
        // The lambda captures by reference, so call, settings and state are declared before the
        // thread, and the loop below is left normally only once the run has ended.
        EngineThread thread(
            [&] { EngineRun(PlatformPorts(RealClock::Instance(), *call), settings).Run(token, state); });

        std::optional<std::chrono::steady_clock::time_point> activeSince;
        std::optional<std::chrono::steady_clock::time_point> terminateBy;
        bool stopAsked = false;
        // The wait is both the test for the end of the run and the pace of the loop: signals,
        // commands and timed requests are looked at about every 100 ms.
        while (!thread.Wait(std::chrono::milliseconds(100))) {
            if (g_signals > 0 && !stopAsked) {
                stopAsked = true;
                state->Set(key::kStop, true);
                Print("arret demande (sans effet une fois la prise de service tentee ; Ctrl-C encore pour quitter)");
            }
            // The deadline is fixed at the first poll that sees the flag. Setting it again at each
            // poll would push it back forever.
            if (g_terminate && !terminateBy) {
                terminateBy = std::chrono::steady_clock::now() + kTerminateWait;
                state->Set(key::kStop, true);
                Print("arret demande (SIGTERM) : le moteur a 2,5 s pour s'arreter");
            }
            if (terminateBy && std::chrono::steady_clock::now() >= *terminateBy) {
                Print(
                    "le moteur ne s'est pas arrete a temps : sortie ; un service ouvert reste a cloturer par la "
                    "recuperation");
                // The engine's thread is still inside its run: nothing may wait for it.
                std::_Exit(128 + SIGTERM);
            }
            while (auto command = commands.Next()) Apply(*command, *state);
            const std::string phase = state->Text(key::kPhase);
            // Taken once, at the first poll that sees the active phase, so later changes of phase
            // do not restart the count of --finish-after.
            if (phase == phase::kActif && !activeSince) activeSince = std::chrono::steady_clock::now();
            // With --finish-after 30, the end is asked at the first poll at least 30 s after
            // activeSince. The test of kFinish keeps it to one request, also when the driver has
            // already typed fin.
            if (options.finishAfter && activeSince && !state->Bool(key::kFinish) &&
                std::chrono::steady_clock::now() - *activeSince >=
                    std::chrono::duration<double>(*options.finishAfter)) {
                state->Set(key::kFinish, true);
                Print("fin de service demandee");
            }
            // Waits until the engine marks the recovery as ready. Once kRecover holds an id it is
            // no longer empty, so the confirmation is not written again at each poll.
            if (options.closeInterrupted && phase == phase::kRecuperation && state->Bool(key::kRecoveryReady) &&
                state->Text(key::kRecover).empty()) {
                state->Set(key::kRecover, state->Text(key::kRecoveryId));
            }
            const auto assist = state->Entry(key::kAssist);
            // The ids are compared so that a conflict is answered once, while a later conflict
            // with a new id is answered again.
            if (!options.choose.empty() && assist && S(assist, "kind") == "conflit" &&
                S(state->Entry(key::kChoice), "id") != S(assist, "id")) {
                const auto matches = Matches(assist);
                // The fleet number is sent only if it is among the matches offered. Otherwise the
                // conflict stays open for a choix command on stdin.
                if (std::find(matches.begin(), matches.end(), options.choose) != matches.end()) {
                    Choose(*state, options.choose);
                }
            }
        }
        try {
            // Called once Wait has reported the end. An exception that escaped the run surfaces
            // here and ends the program with 1, without a summary or a further run.
            thread.Collect();
        } catch (const std::exception& e) {
            Print(std::string("le moteur s'est arrete de maniere inattendue : ") + e.what());
            return 1;
        }
        PrintCountingSummary(*state);
        lastPhase = state->Text(key::kPhase);
        Print("fin du passage " + std::to_string(run) + " : " + lastPhase +
              (state->Bool(key::kUncertain) ? " (service potentiellement reserve)" : ""));
        // Another run follows only a confirmed end with no doubt about the service and no signal
        // received. Re-arming after anything else could start a new service while the last one is
        // still open.
        if (lastPhase != phase::kTermine || state->Bool(key::kUncertain) || g_signals > 0 || g_terminate) break;
        // The client's re-arm: the next run must first see a new trip.
        start =
            DriveStart{true, state->Text(key::kServicePid), state->Bool(key::kIdleSeen), state->Text(key::kServiceKey)};
    }
    // Parse keeps runs at 1 or more, so lastPhase has been set by at least one run. Only the error
    // phase of the last run gives 1.
    return lastPhase == phase::kErreur ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
