#pragma once

#include <chrono>

namespace norvale::client {

// Proves, without network, that the engine's thread and the window share the
// drive table: a value written on the engine's own thread is read back here.
// Throws std::logic_error "Autotest du moteur local en échec." otherwise.
void CheckEngine(std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace norvale::client
