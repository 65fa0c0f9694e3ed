#include "engine/engine_run.h"

#include <exception>

#include "common/protocol.h"
#include "engine/answer_fields.h"
#include "engine/detection.h"
#include "engine/platform_ports.h"
#include "engine/recovery.h"
#include "engine/run_context.h"
#include "engine/service_account.h"

namespace norvale::engine {

namespace {

void ForgetText(std::string& text) {
    // Overwrite through a volatile pointer so the wipe is not optimised away.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
    text.shrink_to_fit();
}

// Start-up checks in their order; returns the number of association rows.
std::size_t StartUp(RunContext& run, const std::string& token, std::unique_ptr<platform::NamedMutex>& mutex) {
    // Without a telemetry file the engine would wait for a bus forever.
    if (run.settings.telemetryPath.empty())
        throw RunFailure("Fichier de telemetrie inconnu : profil utilisateur introuvable.");
    // TLS 1.2 only: the engine call enforces it for every request it makes.
    mutex = run.ports.acquireMutex(run.settings.mutexName);
    if (!mutex) throw RunFailure("Synchronisation Admin ou autre pilote deja actif. Arretez-le avant le test.");

    platform::BindResult bound = run.ports.bindListener(run.settings.port);
    if (bound.status != platform::BindStatus::Bound || !bound.receiver) {
        throw RunFailure("Port UDP " + std::to_string(run.settings.port) + " occupe. Arretez les autres recepteurs.");
    }
    run.listener = std::move(bound.receiver);

    // The engine is handed its token by the client rather than taking it from
    // the sign-in answer, so it checks only what keeps its requests sound (64
    // hexadecimal digits, nothing that could end a header line) and lets
    // either letter case through: whether the token is valid is the Cloud's
    // answer to the first call, which a refused session turns into its text.
    if (!protocol::IsSessionToken(token, protocol::TokenLetters::EitherCase)) throw RunFailure("Session invalide.");
    // Every request from here on carries this very token: the call holds no
    // other, so what was checked is what is sent.
    run.ports.cloud.UseToken(token);

    CallOutcome out = run.Call(kRouteSynchronisation);
    if (!out.ok) throw RunFailure(out.message);
    if (!IsSynchronisationAnswer(out.answer, false)) throw RunFailure("API beta.8.6 requise.");
    return FieldRows(out.answer, "identifications").size();
}

}  // namespace

void EngineRun::Run(std::string token, const std::shared_ptr<DriveState>& shared) {
    if (!shared) {
        ForgetText(token);
        ports_.cloud.ForgetToken();
        return;
    }
    DriveState& table = *shared;
    EngineSettings settings = settings_;
    if (settings.telemetryPath.empty()) settings.telemetryPath = DefaultTelemetryPath();
    RunContext run(ports_, settings, table);
    ServiceAccount service(run);
    std::unique_ptr<platform::NamedMutex> mutex;

    std::optional<std::string> failure;
    try {
        const std::size_t associations = StartUp(run, token, mutex);
        Recovery recovery(run);
        if (recovery.Run() == Recovery::Outcome::Waiting) {
            Detection detection(run, service);
            detection.Enter(associations);
            detection.Run();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Erreur interne du moteur.";
    }

    try {
        if (failure) {
            table.Set(key::kInfo, protocol::MaskBearer(*failure));
            table.Set(key::kPhase, std::string(phase::kErreur));
        }
        if (service.StartAttempted() && !service.EndConfirmed()) {
            table.Set(key::kUncertain, true);
            table.Set(key::kPhase, std::string(phase::kErreur));
            table.Set(key::kInfo, "Service potentiellement reserve. Verifier dans Admin. " + table.Text(key::kInfo));
        }
        const std::string last = table.Text(key::kPhase);
        if (last != phase::kTermine && last != phase::kErreur) {
            table.Set(key::kPhase, std::string(phase::kArrete));
            table.Set(key::kInfo, std::string("Synchronisation arretee."));
        }
    } catch (...) {
        // Nothing may keep the token, the socket or the lock from being released.
    }

    ForgetText(token);
    try {
        ports_.cloud.ForgetToken();
    } catch (...) {
    }
    run.listener.reset();
    if (mutex) {
        try {
            mutex->Release();
        } catch (...) {
            // A failure to release is ignored; the lock is disposed of below.
        }
        mutex.reset();
    }
}

}  // namespace norvale::engine
