#include "engine/service_account.h"

#include <algorithm>
#include <cmath>

#include "common/culture.h"
#include "common/protocol.h"
#include "common/text.h"
#include "engine/answer_fields.h"

namespace norvale::engine {

namespace {

using counting::kJitter;
using counting::kMaxGap;
using counting::kMaxSpeed;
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
        run_.SetOffline(true);
        run_.SetInfo("Prise non confirmee : nouvel essai dans 10 s.");
        run_.Wait(std::chrono::seconds(10));
        return Step::Continue;
    }

    run_.SetOffline(false);
    service_ = std::move(out.answer);
    lastSend_ = run_.clock().Monotonic();
    prev_.reset();
    seen_.reset();
    notCounted_.clear();
    run_.ClearEntry(key::kNotCounted);
    run_.SetText(key::kNumero, FieldText(*service_, "numero"));
    run_.SetText(key::kStatut, FieldText(*service_, "statut"));
    run_.SetPhase(phase::kActif);
    run_.SetInfo(pass.duty ? "Prise de service acceptee (ligne detectee)."
                           : "Prise de service acceptee (openOMSI direct).");
    return ServicePass(pass);
}

ServiceAccount::Step ServiceAccount::ServicePass(const Pass& pass) {
    const bool sameBus = pass.fresh && pass.signal->n == numeroOmsi_ && pass.signal->f == fichierBus_;
    const bool otherBus = pass.fresh && !sameBus;
    const bool otherProcess = pass.t && pass.t->pid != run_.shared.Text(key::kServicePid);
    busChanged_ = busChanged_ || otherBus;
    processChanged_ = processChanged_ || otherProcess;
    if (otherBus || otherProcess) changed_ = true;

    std::string_view status = status::kAVerifier;
    bool counted = false;
    const bool fromPrev = prev_.has_value();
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
                counted = true;
            }
        }
        // A jump that failed the test is dropped and counting resumes from the
        // new position; a repeated sample changes nothing.
        if (!prev_ || t.updated > prev_->stamp) prev_ = Sample{t.x, t.y, t.updated, t.pid, status};
    } else {
        prev_.reset();
    }
    if (pass.t) NoteStretch(*pass.t, status, counted, fromPrev);

    if (endRequested_) {
        status = status::kDisponible;
        if (pass.received && pass.received->idle) run_.SetFlag(key::kIdleSeen, true);
    }

    Step step = Step::Continue;
    if (run_.clock().Monotonic() - lastSend_ >= kReportInterval) step = Report(status);
    PublishPending();
    if (step == Step::Leave) return Step::Leave;
    run_.Wait(std::chrono::seconds(2));
    return Step::Continue;
}

void ServiceAccount::NoteStretch(const TelemetrySample& t, std::string_view status, bool counted, bool fromPrev) {
    if (seen_ && t.updated <= seen_->stamp) return;  // a repeated (or older) sample is no stretch
    if (seen_ && !counted) {
        const double dt = t.updated - seen_->stamp;
        const double d = std::hypot(t.x - seen_->x, t.y - seen_->y);
        // Standing still after the end was asked is what the driver asked
        // for; only distance actually driven then is worth telling. For every
        // other reason the stretch itself is news, even without distance (a
        // pause is normally standing still).
        const auto reason = DropReason(t, status, dt, d, fromPrev);
        if (reason && !(*reason == reason::kFin && d == 0)) {
            Dropped& dropped = notCounted_[*reason];
            dropped.km += d / 1000.0;
            dropped.last = run_.clock().Now();
            PublishNotCounted();
        }
    }
    seen_ = Seen{t.x, t.y, t.updated, t.pid, t.paused, status};
}

// One reason per stretch, the first that holds in this order: end asked, bus
// changed, process changed, paused, gap, too fast. The counting's own tests are
// the same; the order only decides which one a stretch failing several is put
// down to.
std::optional<std::string_view> ServiceAccount::DropReason(const TelemetrySample& t, std::string_view status, double dt,
                                                           double d, bool fromPrev) const {
    if (endRequested_) return reason::kFin;
    if (busChanged_) return reason::kBus;
    if (processChanged_ || t.pid != seen_->pid) return reason::kProcessus;
    if (t.paused || seen_->paused) return reason::kPause;
    // Samples that are not "En service" for another reason (no duty line yet
    // and not driven directly, a stale signal) are not a loss of distance: no
    // service was being driven. They are left out of the summary.
    if (status != status::kEnService || seen_->status != status::kEnService) return std::nullopt;
    // Both ends in service without a counting start means a pass read no
    // sample in between (a stale or unreadable file): a gap in the samples
    // the engine has, whatever their stamps say.
    if (dt > kMaxGap || !fromPrev) return reason::kEcart;
    if (d > kMaxSpeed * dt + kJitter) return reason::kVitesse;
    return std::nullopt;
}

void ServiceAccount::PublishNotCounted() {
    DriveEntry::Fields fields;
    for (const auto& [name, dropped] : notCounted_) {
        fields.emplace(std::string(name), DriveEntry::Make({{std::string(reason::kKm), protocol::RoundKm(dropped.km)},
                                                            {std::string(reason::kLast), dropped.last}}));
    }
    run_.shared.Set(key::kNotCounted, DriveEntry::Make(std::move(fields)));
}

void ServiceAccount::PublishPending() {
    // What the reports still have to claim: the local total as a report would
    // send it, less what the Cloud confirmed.
    const double pending = protocol::RoundKm(std::max(0.0, protocol::RoundKm(km_) - ConfirmedKm()));
    if (pending == publishedPending_) return;
    publishedPending_ = pending;
    run_.shared.Set(key::kPendingKm, pending);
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
        run_.SetOffline(true);
        run_.SetInfo("Cloud non confirme : nouvel essai automatique. Km affiches = confirmes.");
        return Step::Continue;
    }

    run_.SetOffline(false);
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
