#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/drive_state.h"

namespace norvale::engine {

// The driver's account of what the service did not count and of what still
// waits for the Cloud, read from the drive table. The texts live here once,
// for the client's dashboard and for the runner at the end of a drive; how
// kilometres and times are written is the caller's (the client follows the
// user's culture and local time).
struct SummaryFormat {
    std::function<std::string(double km)> km;    // the number only: "1,2"
    std::function<std::string(DriveTime)> time;  // "14:05"
};

// The French text of a reason field of `notCounted`; empty for a field that
// is not a reason.
std::string NotCountedReasonText(std::string_view reason);

// One line per reason the entry holds, in a fixed order (too fast, gap, pause,
// process, bus, end): "Simulation en pause : 0,4 km, dernier à 14:05". Fields
// that are not reasons are skipped; a reason without its time reads without
// ", dernier à …".
std::vector<std::string> NotCountedLines(const DriveEntryPtr& notCounted, const SummaryFormat& format);

// "0,6 km en attente de confirmation du Cloud", followed by " depuis 14:02"
// while the Cloud is silent; nothing when no kilometre waits.
std::optional<std::string> PendingLine(double pendingKm, const DriveValue& cloudSilentSince,
                                       const SummaryFormat& format);

// The reasons' lines, then the pending line, from the table's `notCounted`,
// `pendingKm` and `cloudSilentSince`; empty for a table that is none.
std::vector<std::string> CountingSummary(const DriveState* table, const SummaryFormat& format);

}  // namespace norvale::engine
