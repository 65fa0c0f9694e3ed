#pragma once

#include <optional>

#include "client/pages/page_ops.h"
#include "engine/drive_state.h"

namespace norvale::client {

class DriveHost;

// The common identifications ("sync"). Takes the vehicle to preselect and the
// request to fill from the local detection that the fleet page left, and
// clears both. host gives the engine's detection (none: nothing detected).
void Sync(const PageContext& page, DriveHost* host);

// A detection received at `at` is still the bus being driven at `now`: from
// one second ahead (clocks of two threads) to eight seconds old, inclusive.
bool DetectionFresh(engine::DriveTime at, engine::DriveTime now);

}  // namespace norvale::client
