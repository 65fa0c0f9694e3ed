#pragma once

#include <vector>

#include "common/record/record.h"

// The fixed data a driver sees in demonstration mode, and what the self-test
// builds every page from. Fresh copies each call: pages may not share state
// through them.
namespace norvale::client {

std::vector<Record> DemoFleet();
Record DemoPayload();

}  // namespace norvale::client
