#include "engine/service_account.h"

#include <algorithm>
#include <cmath>

#include "common/culture.h"
#include "common/protocol.h"
#include "common/text.h"
#include "engine/answer_fields.h"

namespace norvale::engine {

namespace {

// Two samples 10 s apart may be at most 452 m apart (45 m/s and 2 m of jitter).
constexpr double kMaxSpeed = 45.0;
constexpr double kJitter = 2.0;
constexpr double kMaxGap = 12.0;
constexpr auto kReportInterval = std::chrono::seconds(10);

}  // namespace

void ServiceAccount::SetStartRequest(Record request) {
    startRequest_ = std::move(request);
    serviceId_ = FieldText(startRequest_, "service_id");
    numeroOmsi_ = FieldText(startRequest_, "numero_omsi");
    fichierBus_ = FieldText(startRequest_, "fichier_bus");
    hasStartRequest_ = true;
}

bool ServiceAccount::EndConfirmed() const {
    return service_ && EqualsIgnoreCase(FieldText(*service_, "statut"), status::kDisponible);
}

double ServiceAccount::ConfirmedKm() const {
    if (!service_) return 0.0;
    return FieldNumber(*service_, "km_local").value_or(0.0);
}

void ServiceAccount::HandleEndRequest() {
    if (!Open() || !run_.shared.Bool(key::kFinish)) return;
    endRequested_ = true;
    prev_.reset();
    run_.SetPhase(phase::kFinEnCours);
}

ServiceAccount::Step ServiceAccount::SendStart(const Pass& pass) {
    if (run_.shared.Bool(key::kStop) && !startAttempted_) return Step::Leave;
    // From here on a run that ends without a confirmed end leaves the service
    // marked uncertain, and stop is no longer honoured.
    startAttempted_ = true;

    CallOutcome out = run_.Call(kRouteService, &startRequest_);
    if (out.ok) {
        const Record& a = out.answer;
        const auto seq = FieldInteger(a, "seq");
        // `numero` must be there as a scalar: an empty fleet number does not match a missing one.
        const auto numero = TextOf(Field(a, "numero"), Culture::Invariant());
        if (!(EqualsIgnoreCase(FieldText(a, "service_id"), serviceId_) &&
              EqualsIgnoreCase(FieldText(a, "statut"), status::kEnService) && seq && *seq == 0 && numero &&
              *numero == FieldText(startRequest_, "numero_parc"))) {
            out.Reject();
        }
    }
    if (!out.ok) {
        if (IsRefusal(out.code) || out.code == 409) {
            throw RunFailure("Prise de service refusee HTTP " + std::to_string(out.code) +
                             " ; bus occupe, indisponible, conflit ou compte. Verifiez puis reconnectez-vous.");
        }
        // The identical request goes out again; it is never rebuilt from newer detections.
        run_.SetFlag(key::kOffline, true);
        run_.SetInfo("Prise non confirmee : nouvel essai dans 10 s.");
        run_.Wait(std::chrono::seconds(10));
        return Step::Continue;
    }

    run_.SetFlag(key::kOffline, false);
    service_ = std::move(out.answer);
    lastSend_ = run_.clock().Monotonic();
    prev_.reset();
    run_.SetText(key::kNumero, FieldText(*service_, "numero"));
    run_.SetText(key::kStatut, FieldText(*service_, "statut"));
    run_.SetPhase(phase::kActif);
    run_.SetInfo(pass.duty ? "Prise de service acceptee (ligne detectee)."
                           : "Prise de service acceptee (openOMSI direct).");
    return ServicePass(pass);
}

ServiceAccount::Step ServiceAccount::ServicePass(const Pass& pass) {
    const bool sameBus = pass.fresh && pass.signal->n == numeroOmsi_ && pass.signal->f == fichierBus_;
    if ((pass.fresh && !sameBus) || (pass.t && pass.t->pid != run_.shared.Text(key::kServicePid))) changed_ = true;

    std::string_view status = status::kAVerifier;
    if (sameBus && !changed_ && pass.t && !endRequested_) {
        const TelemetrySample& t = *pass.t;
        if (t.paused) {
            status = status::kEnPause;
        } else if (pass.duty || pass.directReady) {
            status = status::kEnService;
        }
        if (prev_ && t.updated > prev_->stamp) {
            const double dt = t.updated - prev_->stamp;
            const double d = std::hypot(t.x - prev_->x, t.y - prev_->y);
            if (status == status::kEnService && prev_->status == status::kEnService && t.pid == prev_->pid &&
                dt <= kMaxGap && d <= kMaxSpeed * dt + kJitter) {
                km_ += d / 1000.0;
            }
        }
        // A jump that failed the test is dropped and counting resumes from the
        // new position; a repeated sample changes nothing.
        if (!prev_ || t.updated > prev_->stamp) prev_ = Sample{t.x, t.y, t.updated, t.pid, status};
    } else {
        prev_.reset();
    }

    if (endRequested_) {
        status = status::kDisponible;
        if (pass.received && pass.received->idle) run_.SetFlag(key::kIdleSeen, true);
    }

    if (run_.clock().Monotonic() - lastSend_ >= kReportInterval) {
        if (Report(status) == Step::Leave) return Step::Leave;
    }
    run_.Wait(std::chrono::seconds(2));
    return Step::Continue;
}

ServiceAccount::Step ServiceAccount::Report(std::string_view status) {
    if (!pending_) {
        const double confirmed = ConfirmedKm();
        double next = protocol::RoundKm(std::min(km_, confirmed + protocol::kReportStepKm));
        if (next < confirmed) next = confirmed;
        // The end is claimed only once every kilometre has been reported.
        std::string_view sent = status;
        if (endRequested_ && next < protocol::RoundKm(km_)) sent = status::kAVerifier;
        pending_ = D("service_id", serviceId_, "seq", seq_ + 1, "km_local", next, "statut", sent);
    }

    CallOutcome out = run_.Call(kRouteTelemetrie, &*pending_);
    if (out.ok) {
        const Record& a = out.answer;
        const Record& p = *pending_;
        const auto seq = FieldInteger(a, "seq");
        const auto km = FieldNumber(a, "km_local");
        if (!(EqualsIgnoreCase(FieldText(a, "service_id"), serviceId_) && seq && *seq == FieldInteger(p, "seq") &&
              EqualsIgnoreCase(FieldText(a, "statut"), FieldText(p, "statut")) && km &&
              std::fabs(*km - *FieldNumber(p, "km_local")) <= protocol::kKmTolerance)) {
            out.Reject();
        }
    }
    lastSend_ = run_.clock().Monotonic();
    if (!out.ok) {
        if (IsRefusal(out.code) || out.code == 409) {
            throw RunFailure("Releve refuse HTTP " + std::to_string(out.code) +
                             " : arret de securite. Verifier le verrou dans Admin.");
        }
        run_.SetFlag(key::kOffline, true);
        run_.SetInfo("Cloud non confirme : nouvel essai automatique. Km affiches = confirmes.");
        return Step::Continue;
    }

    run_.SetFlag(key::kOffline, false);
    service_ = std::move(out.answer);
    seq_ = *FieldInteger(*service_, "seq");
    pending_.reset();
    run_.SetText(key::kNumero, FieldText(*service_, "numero"));
    run_.SetText(key::kStatut, FieldText(*service_, "statut"));
    run_.shared.Set(key::kKm, ConfirmedKm());
    run_.shared.Set(key::kSeq, seq_);
    run_.SetInfo("Dernier releve confirme : " + FormatTime(run_.ports.zone.LocalTime(run_.clock().Now()), "HH:mm:ss"));
    if (EndConfirmed()) {
        run_.SetInfo("Fin confirmee. Rearmement automatique.");
        run_.SetPhase(phase::kTermine);
        return Step::Leave;
    }
    return Step::Continue;
}

}  // namespace norvale::engine
