#include "engine/recovery.h"

#include "common/text.h"
#include "engine/answer_fields.h"

namespace norvale::engine {

CallOutcome Recovery::Close() {
    run_.SetInfo("Cloture du service interrompu en cours...");
    const Record body = D("service_id", recoveryId_, "confirmer", true);
    CallOutcome out = run_.Call(kRouteRecuperation, &body);
    if (out.ok && !(EqualsIgnoreCase(FieldText(out.answer, "service_id"), recoveryId_) &&
                    EqualsIgnoreCase(FieldText(out.answer, "statut"), status::kDisponible))) {
        out.Reject();
    }
    return out;
}

void Recovery::Closed(const Record& answer) {
    // The closing carries no kilometres: only what the Cloud had confirmed stays.
    run_.SetText(key::kNumero, FieldText(answer, "numero"));
    run_.shared.Set(key::kKm, FieldNumber(answer, "km_local").value_or(0.0));
    run_.SetText(key::kStatut, std::string(status::kDisponible));
    run_.SetText(key::kRecover, "");
    run_.SetOffline(false);
    run_.SetFlag(key::kIdleSeen, true);
    run_.SetPhase(phase::kTermine);
    run_.SetInfo("Service interrompu cloture. Rearmement automatique.");
}

void Recovery::Failed(const CallOutcome& failure) {
    if (IsRefusal(failure.code)) {
        throw RunFailure("Recuperation indisponible HTTP " + std::to_string(failure.code) +
                         " : reconnectez-vous ou verifiez le Worker.");
    }
    if (failure.code == 409) {
        run_.SetText(key::kRecover, "");
        run_.SetFlag(key::kRecoveryReady, false);
        run_.SetInfo("Service encore actif. Attente de confirmation.");
        return;
    }
    // A requested closing stays requested, so it is tried again next time.
    run_.SetOffline(true);
    run_.SetFlag(key::kRecoveryReady, false);
    run_.SetInfo("Verification Cloud indisponible : nouvel essai automatique.");
}

std::optional<Recovery::Outcome> Recovery::Listed(const Record& answer) {
    const auto rows = FieldRows(answer, "services");
    if (rows.empty()) {
        run_.SetOffline(false);
        if (!seenLocked_) return Outcome::Waiting;
        // The lock was released elsewhere while we watched it: the game may
        // still hold the finished trip, so the next run must see a new one.
        run_.SetPhase(phase::kTermine);
        run_.SetText(key::kStatut, std::string(status::kDisponible));
        run_.SetInfo("Verrou deja libere. Fermez OMSI avant un nouveau service.");
        if (const auto sample = run_.ReadTelemetry()) run_.SetText(key::kServicePid, sample->pid);
        run_.SetFlag(key::kIdleSeen, !run_.SimulatorRunning());
        return Outcome::Ended;
    }
    seenLocked_ = true;
    if (rows.size() > 1) {
        // Several locks cannot be told apart from here, so none is offered for
        // closing; the driver sees why and the run keeps polling, so it goes on
        // by itself once an administrator has released them.
        recoveryId_.clear();
        run_.SetText(key::kRecoveryId, "");
        run_.SetText(key::kRecover, "");
        run_.SetText(key::kNumero, "");
        run_.SetText(key::kStatut, "");
        run_.shared.Set(key::kKm, 0.0);
        run_.SetFlag(key::kRecoveryReady, false);
        run_.SetOffline(false);
        run_.SetPhase(phase::kRecuperation);
        run_.SetInfo("Plusieurs services verrouilles : contactez Admin.");
        return std::nullopt;
    }
    const Record& row = rows.front();
    recoveryId_ = FieldText(row, "service_id");
    const auto recuperable = FieldInteger(row, "recuperable");
    const bool ready = recuperable && *recuperable == 1;
    run_.SetText(key::kNumero, FieldText(row, "numero"));
    run_.shared.Set(key::kKm, FieldNumber(row, "km_local").value_or(0.0));
    run_.SetText(key::kStatut, std::string(status::kAVerifier));
    run_.SetText(key::kRecoveryId, recoveryId_);
    run_.SetFlag(key::kRecoveryReady, ready);
    run_.SetPhase(phase::kRecuperation);
    run_.SetOffline(false);
    run_.SetInfo(ready ? "Service interrompu. Fermez OMSI puis confirmez la cloture."
                       : "Service deja actif : attendez 30 s sans releve ou terminez sur le PC initial.");
    return std::nullopt;
}

Recovery::Outcome Recovery::Run() {
    for (;;) {
        if (run_.shared.Bool(key::kStop)) return Outcome::Ended;

        std::optional<CallOutcome> failure;
        const std::string recover = run_.shared.Text(key::kRecover);
        if (!recover.empty() && !recoveryId_.empty() && EqualsIgnoreCase(recover, recoveryId_)) {
            if (run_.SimulatorRunning()) {
                // Never closed while the game runs on this PC: the driver must
                // confirm again once it is closed.
                run_.SetText(key::kRecover, "");
                run_.SetInfo("Fermez OMSI avant de cloturer le service.");
                run_.Wait(std::chrono::seconds(2));
                continue;
            }
            CallOutcome out = Close();
            if (out.ok) {
                Closed(out.answer);
                return Outcome::Ended;
            }
            failure = std::move(out);
        } else {
            CallOutcome out = run_.Call(kRouteRecuperation);
            if (out.ok) {
                if (auto end = Listed(out.answer)) return *end;
            } else {
                failure = std::move(out);
            }
        }
        if (failure) Failed(*failure);
        run_.Wait(std::chrono::seconds(3));
    }
}

}  // namespace norvale::engine
