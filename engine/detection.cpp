/*
 * Turns the bus signal and the telemetry into at most one pending start request, pass by pass.
 * OnePass fills a Pass, ConfirmDirect then completes its directReady and driveReady flags, and the
 * later steps decide on those flags, so this order is fixed. An open service takes over the pass;
 * otherwise it goes through re-arm, association refresh, matching and the sending of the request.
 * A step that waited ends the pass, so the next decision rests on inputs read again. The shared
 * table carries the exchange with the driver: assist holds the question, choice the answer, and an
 * id links them.
 */
#include "engine/detection.h"

#include <algorithm>
#include <limits>
#include <set>

#include "common/guid.h"
#include "common/text.h"
#include "engine/answer_fields.h"

namespace norvale::engine {

namespace {

// The limit is inclusive and measured on the monotonic clock, so a change of the system time
// cannot make a signal look older or newer.
constexpr auto kFreshness = std::chrono::seconds(8);
constexpr double kDirectGap = 12.0;

// A check that never happened counts as infinitely old, so it passes every minimum spacing and the
// first refresh is due at once.
double SecondsSince(const std::optional<Clock::MonoTime>& then, Clock::MonoTime now) {
    if (!then) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(now - *then).count();
}

}  // namespace

// Call this before the first pass: it clears what an earlier trip left in the counters, keys and
// ids. The stamps restart at -1, below any non-negative telemetry stamp, so the first sample
// always counts as new.
void Detection::Enter(std::size_t associationCount) {
    DriveState& table = run_.shared;
    run_.SetPhase(phase::kAttente);
    run_.SetInfo(std::to_string(associationCount) + " associations - lancez openOMSI normalement.");
    // A run that is not a re-arm may start at once. A re-arm may do so only when idling was
    // already seen and no previous process id is left to compare; with idleSeen true and
    // previousPid "412" it still has to go through Rearm.
    rearmReady_ = !table.Bool(key::kRearm) || (table.Bool(key::kIdleSeen) && table.Text(key::kPreviousPid).empty());
    idleCount_ = 0;
    idleStamp_ = -1;
    emptyCount_ = 0;
    directKey_.clear();
    directPid_.clear();
    directStamp_ = -1;
    directCount_ = 0;
    previousKey_ = table.Text(key::kPreviousKey);
    waitReason_.clear();
    if (!rearmReady_) run_.SetInfo("Attente nouveau trajet : terminez le precedent dans openOMSI.");
    signal_.reset();
    lastInfo_.clear();
    // One id per Enter: each start request that Match builds in this run carries the same
    // service_id.
    serviceId_ = Guid::New().Hyphenated();
    // Taking the current revision here means only later increments make OnePass read the
    // associations again.
    revision_ = table.Integer(key::kAssociationsRevision);
    associationKey_.clear();
    lastAssociationCheck_.reset();
    associationReady_ = false;
    assistKey_.clear();
    assistId_.clear();
}

// Between datagrams the last one stays in use until it is too old. pass.signal points into
// signal_, so it must not be used once signal_ is reset or replaced.
Pass Detection::ReadPass() {
    Pass pass;
    pass.received = run_.ReadSignal();
    if (pass.received) signal_ = *pass.received;
    pass.signal = signal_ ? &*signal_ : nullptr;
    pass.fresh = signal_ && signal_->valid && run_.clock().Monotonic() - signal_->receivedAt <= kFreshness;
    pass.t = run_.ReadTelemetry();
    pass.duty = pass.t && pass.t->duty;
    // directLive implies a fresh signal and present telemetry; ConfirmDirect dereferences both on
    // the strength of this flag alone.
    pass.directLive = pass.fresh && pass.t && run_.IsSimulatorProcess(pass.t->pid);
    return pass;
}

void Detection::ConfirmDirect(Pass& pass) {
    // Direct mode needs two distinct, increasing stamps at most 12 s apart,
    // for the same bus and the same live simulator process, while fresh.
    if (pass.directLive) {
        std::string key = pass.signal->Key();
        const std::string& pid = pass.t->pid;
        const double stamp = pass.t->updated;
        // A repeated stamp neither restarts nor advances the count. Stamps 100, 100, 105 give
        // counts 1, 1, 2; a following 118 is 13 s later, so the count restarts and 118 becomes
        // sample 1.
        if (key != directKey_ || pid != directPid_ || stamp < directStamp_ || stamp > directStamp_ + kDirectGap) {
            directCount_ = 0;
            directStamp_ = -1;
            directKey_ = std::move(key);
            directPid_ = pid;
        }
        if (stamp > directStamp_) {
            directCount_ = std::min(2, directCount_ + 1);
            directStamp_ = stamp;
        }
    } else {
        directKey_.clear();
        directPid_.clear();
        directCount_ = 0;
        directStamp_ = -1;
    }
    pass.directReady = pass.directLive && directCount_ >= 2;
    // Duty is enough by itself, even while paused; without duty, the direct confirmation and a
    // running simulation are needed. Since driveReady implies fresh and pass.t, later steps may
    // dereference the signal and the telemetry after testing it alone.
    pass.driveReady = pass.fresh && pass.t && (pass.duty || (pass.directReady && !pass.t->paused));
}

void Detection::Publish(const Pass& pass) {
    if (!service_.Open() && !service_.HasStartRequest() && rearmReady_ && pass.driveReady) {
        const SignalReading& s = *pass.signal;
        // Dereferences published_, so it may be called only after `at` was found; the
        // short-circuit in the condition below ensures that.
        const auto same = [&](std::string_view field, const std::string& value) {
            const auto* text = std::get_if<std::string>(&published_->Get(field));
            return text && *text == value;
        };
        const auto* at = published_ ? std::get_if<DriveTime>(&published_->Get("at")) : nullptr;
        if (!at || *at != s.at || !same("numero_omsi", s.n) || !same("fichier_bus", s.f)) {
            published_ = DriveEntry::Make({{"numero_omsi", s.n}, {"fichier_bus", s.f}, {"at", s.at}});
        }
        run_.shared.Set(key::kDetected, published_);
        return;
    }
    // Withdraws the open question as well: with assistKey_ empty, the next Match creates a new id,
    // and a late answer to the old question no longer fits.
    run_.ClearEntry(key::kDetected);
    run_.ClearEntry(key::kAssist);
    run_.ClearEntry(key::kChoice);
    assistKey_.clear();
    assistId_.clear();
}

// Holds detection back after a finished trip until one of four signs shows a new one: another
// process id, a directly confirmed different bus, two idle datagrams, or duty that follows two
// samples without duty.
void Detection::Rearm(const Pass& pass) {
    // A pass without a datagram keeps the count and a datagram that is not idle clears it, so
    // idle, nothing, idle gives 2.
    if (pass.received) emptyCount_ = pass.received->idle ? emptyCount_ + 1 : 0;
    if (pass.t && !pass.duty && !pass.t->paused) {
        // The same sample read twice counts once, because only a later stamp raises the count.
        if (pass.t->updated > idleStamp_) {
            idleStamp_ = pass.t->updated;
            ++idleCount_;
        }
    } else if (!pass.t || pass.t->paused) {
        idleCount_ = 0;
        idleStamp_ = -1;
    }

    const std::string previousPid = run_.shared.Text(key::kPreviousPid);
    const bool ready = (pass.t && !previousPid.empty() && pass.t->pid != previousPid) ||
                       (pass.driveReady && pass.directReady && !previousKey_.empty() && directKey_ != previousKey_) ||
                       emptyCount_ >= 2 || (pass.duty && idleCount_ >= 2 && pass.fresh);
    if (!ready) {
        // The samples without duty must come again before a new duty counts.
        if (pass.duty) {
            idleCount_ = 0;
            idleStamp_ = -1;
        }
        return;
    }
    rearmReady_ = true;
    signal_.reset();  // a datagram of the finished trip is never reused
    // The direct confirmation starts over, so a direct start of the new trip again needs two
    // counted samples.
    directCount_ = 0;
    directStamp_ = -1;
    run_.SetInfo("Pret : detection automatique du nouveau trajet.");
}

// Needs driveReady, because it dereferences the signal. NotDue lets the caller match in this same
// pass; Waited means the wait is already done and the pass must end.
Detection::Refresh Detection::RefreshAssociations(const Pass& pass) {
    const std::string key = pass.signal->Key();
    const double age = SecondsSince(lastAssociationCheck_, run_.clock().Monotonic());
    const bool keyChanged = key != associationKey_;
    if (!keyChanged && associationReady_ && age < 30) return Refresh::NotDue;
    // Minimum age of the last check: 5 s for another bus, 10 s after a failure. A new key at age 3
    // waits, at age 6 it refreshes. A ready list gets this far only from 30 s on, so it refreshes
    // at once.
    const double spacing = keyChanged ? 5 : (!associationReady_ ? 10 : 30);
    if (age < spacing) {
        run_.Wait(std::chrono::seconds(2));
        return Refresh::Waited;
    }

    associationKey_ = key;
    // Cleared before the call, so a failure or an exception cannot leave the old list marked as
    // ready.
    associationReady_ = false;
    CallOutcome out = run_.Call(kRouteSynchronisation);
    if (out.ok && !IsSynchronisationAnswer(out.answer, true)) out.Reject();
    if (out.ok) {
        const auto rows = FieldRows(out.answer, "identifications");
        ids_.clear();
        ids_.reserve(rows.size());
        for (const Record& row : rows) {
            ids_.push_back({FieldText(row, "numero"), FieldText(row, "numero_omsi"), FieldText(row, "fichier_bus")});
        }
        associationReady_ = true;
        run_.SetOffline(false);
        // The line below overwrites the displayed text, so Match must be able to show its message
        // again even when it has not changed.
        lastInfo_.clear();
        run_.SetInfo(std::to_string(rows.size()) + " associations actualisees - detection en cours.");
    } else if (IsRefusal(out.code)) {
        throw RunFailure("Associations indisponibles HTTP " + std::to_string(out.code) + " : reconnectez-vous.");
    } else {
        // The old list is never used after a failed refresh: associationReady
        // stays false, so the next attempt comes 10 s later.
        run_.ClearEntry(key::kAssist);
        run_.SetOffline(true);
        run_.SetInfo("Associations Cloud indisponibles : nouvel essai automatique.");
    }
    // Stamped after the call, so the spacing counts from its end and a slow answer does not
    // shorten the pause.
    lastAssociationCheck_ = run_.clock().Monotonic();
    // Read the datagram and the telemetry again after the network call and
    // before any reservation.
    run_.Wait(std::chrono::seconds(2));
    return Refresh::Waited;
}

void Detection::Match(const Pass& pass) {
    const SignalReading& s = *pass.signal;
    const std::string key = s.Key();

    // The set merges rows that repeat a fleet number and sorts the numbers, so duplicates are no
    // conflict and the row order does not change conflictKey.
    std::set<std::string> found;
    for (const auto& row : ids_) {
        if (row.numeroOmsi == s.n && row.fichierBus == s.f) found.insert(row.numero);
    }
    const std::vector<std::string> matches(found.begin(), found.end());

    const DriveEntryPtr choice = run_.shared.Entry(key::kChoice);
    const DriveEntryPtr assist = run_.shared.Entry(key::kAssist);
    const bool pendingConflict =
        (choice && S(choice, "key") == key) || (assist && EqualsIgnoreCase(S(assist, "kind"), "conflit") &&
                                                S(assist, "numero_omsi") == s.n && S(assist, "fichier_bus") == s.f);

    std::optional<std::string> selected;
    bool confirmed = false;
    std::string message;
    if (matches.size() == 1 && !pendingConflict) {
        selected = matches.front();
    } else if (!matches.empty()) {
        // Once raised for a bus, a conflict keeps needing the driver's explicit
        // choice, even when a single match remains.
        std::string conflictKey = key + "|conflit|";
        for (std::size_t i = 0; i < matches.size(); ++i) conflictKey += (i ? "," : "") + matches[i];
        DriveEntryPtr answer = choice;
        if (conflictKey != assistKey_) {
            assistKey_ = conflictKey;
            assistId_ = Guid::New().Hyphenated();
            run_.ClearEntry(key::kChoice);
            answer = nullptr;
        }
        // An answer counts only for this very question, this bus and a number still in the list.
        if (answer && S(answer, "id") == assistId_ && S(answer, "key") == key &&
            std::count(matches.begin(), matches.end(), S(answer, "numero")) == 1) {
            selected = S(answer, "numero");
            confirmed = true;
        } else {
            if (!assist_ || S(assist_, "id") != assistId_ || S(assist_, "kind") != "conflit") {
                assist_ = DriveEntry::Make({{"id", assistId_},
                                            {"numero_omsi", s.n},
                                            {"fichier_bus", s.f},
                                            {"kind", std::string("conflit")},
                                            {"matches", matches}});
            }
            run_.shared.Set(key::kAssist, assist_);
            message = "Deux associations possibles : choisissez votre bus avant de rouler.";
        }
    } else {
        // No choice is accepted here; the bus stays unresolved until a refreshed list contains it.
        if (key != assistKey_) {
            assistKey_ = key;
            assistId_ = Guid::New().Hyphenated();
            run_.ClearEntry(key::kChoice);
        }
        if (!assist_ || S(assist_, "id") != assistId_ || S(assist_, "kind") != "inconnu") {
            assist_ = DriveEntry::Make(
                {{"id", assistId_}, {"numero_omsi", s.n}, {"fichier_bus", s.f}, {"kind", std::string("inconnu")}});
        }
        run_.shared.Set(key::kAssist, assist_);
        message = "Bus non associe : choisissez un vehicule du parc avant de rouler.";
    }

    if (!selected) {
        SetInfoOnce(lastInfo_, message);
        return;
    }
    run_.ClearEntry(key::kAssist);
    run_.ClearEntry(key::kChoice);
    assistKey_.clear();
    assistId_.clear();
    // conflit_confirme is true only when the number came from the driver's choice, not from a
    // single match.
    service_.SetStartRequest(D("service_id", serviceId_, "numero_omsi", s.n, "fichier_bus", s.f, "numero_parc",
                               *selected, "conflit_confirme", confirmed));
    run_.SetText(key::kServicePid, pass.t->pid);
    run_.SetText(key::kServiceKey, key);
}

void Detection::SetInfoOnce(std::string& last, const std::string& text) {
    if (text == last) return;
    run_.SetInfo(text);
    last = text;
}

void Detection::ShowWaitReason(const Pass& pass) {
    if (pass.driveReady) {
        waitReason_.clear();
        return;
    }
    // Forces a new association read once driving is ready again; a successful read also clears
    // lastInfo_, so the message of Match can reappear.
    associationReady_ = false;
    associationKey_.clear();
    // The first missing condition wins. Past the telemetry test duty must be false, since duty
    // would have made driveReady true; what remains is the process, the pause or the second
    // sample.
    std::string reason;
    if (!pass.fresh) {
        reason = "Attente identification Lua du bus (plugin openOMSI).";
    } else if (!pass.t) {
        reason = "Bus detecte, attente telemetrie openOMSI recente.";
    } else if (!pass.duty && !pass.directLive) {
        reason = "Bus detecte, PID simulateur non confirme.";
    } else if (pass.t->paused) {
        reason = "Bus detecte, quittez la pause pour prendre le service.";
    } else {
        reason = "Bus detecte, confirmation du second echantillon direct.";
    }
    SetInfoOnce(waitReason_, reason);
}

void Detection::Run() {
    while (OnePass()) {
    }
}

bool Detection::OnePass() {
    // A stop ends the loop only before a start was attempted; after that the service has to be
    // brought to its end.
    if (run_.shared.Bool(key::kStop) && !service_.StartAttempted()) return false;
    service_.HandleEndRequest();

    Pass pass = ReadPass();
    ConfirmDirect(pass);
    Publish(pass);

    if (service_.Open()) return service_.ServicePass(pass) == ServiceAccount::Step::Continue;

    const std::int64_t revision = run_.shared.Integer(key::kAssociationsRevision);
    if (revision != revision_) {
        // Associations may have changed: read them again at once.
        revision_ = revision;
        associationReady_ = false;
        associationKey_.clear();
        // With no last check the age is infinite, so none of the spacings delays the new read.
        lastAssociationCheck_.reset();
    }

    if (!rearmReady_) {
        Rearm(pass);
        run_.Wait(std::chrono::seconds(2));
        return true;
    }

    // A request that already exists is not held up by the assistant and goes on to SendStart.
    if (!service_.HasStartRequest() && run_.shared.Bool(key::kAssistBusy)) {
        // No refresh and no matching while the assistant works.
        run_.Wait(std::chrono::seconds(1));
        return true;
    }

    if (!service_.HasStartRequest() && pass.driveReady) {
        if (RefreshAssociations(pass) == Refresh::Waited) return true;
        Match(pass);
    }

    // Tested again instead of using else, so a request that Match has just built goes out in the
    // same pass. An older pending request gets here even when driveReady is false.
    if (service_.HasStartRequest()) {
        run_.SetPhase(phase::kPriseDeService);
        return service_.SendStart(pass) == ServiceAccount::Step::Continue;
    }

    ShowWaitReason(pass);
    run_.Wait(std::chrono::seconds(2));
    return true;
}

}  // namespace norvale::engine
