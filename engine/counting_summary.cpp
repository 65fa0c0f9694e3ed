/*
 * Turns the drive table into French text lines for the distance that was not counted and the
 * distance still pending. CountingSummary takes the values out of the table, NotCountedLines walks
 * the fixed reason list, and PendingLine adds at most one line after it. Numbers and times go
 * through the caller's two functions, so both must be set: calling an empty std::function throws.
 */
#include "engine/counting_summary.h"

#include <array>
#include <cmath>

#include "engine/service_account.h"

namespace norvale::engine {

namespace {

// The limits are quoted from the counting itself, so a text can never promise
// another rule than the one applied: 45 m/s is 162 km/h.
std::string SpeedLimitText() { return std::to_string(std::lround(counting::kMaxSpeed * 3.6)); }
std::string GapLimitText() { return std::to_string(std::lround(counting::kMaxGap)); }

struct ReasonText {
    std::string_view field;
    std::string text;
};

// The array order is the order of the lines shown. It is built once, on the first call, so the
// limits in the texts are formatted only then.
const std::array<ReasonText, 6>& Reasons() {
    static const std::array<ReasonText, 6> reasons{{
        {reason::kVitesse, "Saut de position (vitesse > " + SpeedLimitText() + " km/h)"},
        {reason::kEcart, "\u00C9cart entre deux relev\u00E9s (plus de " + GapLimitText() + " s)"},
        {reason::kPause, "Simulation en pause"},
        {reason::kProcessus, "Autre processus du simulateur"},
        {reason::kBus, "Autre bus"},
        {reason::kFin, "Apr\u00E8s la demande de fin"},
    }};
    return reasons;
}

// A value of another type reads as 0, so a reason without a distance still gets its line.
double RealOf(const DriveValue& value) {
    const auto* d = std::get_if<double>(&value);
    return d ? *d : 0.0;
}

}  // namespace

std::string NotCountedReasonText(std::string_view field) {
    for (const ReasonText& r : Reasons()) {
        if (r.field == field) return r.text;
    }
    return {};
}

std::vector<std::string> NotCountedLines(const DriveEntryPtr& notCounted, const SummaryFormat& format) {
    std::vector<std::string> lines;
    if (!notCounted) return lines;
    for (const ReasonText& r : Reasons()) {
        const auto* stretch = std::get_if<DriveEntryPtr>(&notCounted->Get(r.field));
        // The first test drops a field that holds no entry, the second an entry pointer that is
        // null.
        if (!stretch || !*stretch) continue;
        std::string line = r.text + " : " + format.km(RealOf((*stretch)->Get(reason::kKm))) + " km";
        if (const auto* last = std::get_if<DriveTime>(&(*stretch)->Get(reason::kLast))) {
            line += ", dernier \u00E0 " + format.time(*last);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::string> PendingLine(double pendingKm, const DriveValue& cloudSilentSince,
                                       const SummaryFormat& format) {
    // The negated form also catches NaN, for which the comparison is false, so it yields no line
    // either.
    if (!(pendingKm > 0)) return std::nullopt;
    std::string line = format.km(pendingKm) + " km en attente de confirmation du Cloud";
    if (const auto* since = std::get_if<DriveTime>(&cloudSilentSince)) line += " depuis " + format.time(*since);
    return line;
}

std::vector<std::string> CountingSummary(const DriveState* table, const SummaryFormat& format) {
    if (!table) return {};
    std::vector<std::string> lines = NotCountedLines(table->Entry(key::kNotCounted), format);
    if (auto pending = PendingLine(table->Real(key::kPendingKm), table->Get(key::kCloudSilentSince), format)) {
        lines.push_back(std::move(*pending));
    }
    return lines;
}

}  // namespace norvale::engine
