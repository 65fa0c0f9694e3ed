/*
 * Has an EngineThread write a probe text into a DriveState, then reads it back on the calling
 * thread. A failed wait, a skipped write and a different text all end in the same logic_error.
 */
#include "client/selftest/check_engine.h"

#include <stdexcept>
#include <string>
#include <thread>

#include "engine/drive_state.h"
#include "engine/engine_thread.h"

namespace norvale::client {

void CheckEngine(std::chrono::milliseconds patience) {
    const std::string probe = "Autotest 42";
    auto state = engine::DriveState::Create();
    // Declared outside the block, so it outlives run, whose task holds it by reference.
    bool written = false;
    {
        const std::thread::id host = std::this_thread::get_id();
        engine::EngineThread run([state, probe, host, &written] {
            // Only a write from another thread proves the sharing.
            if (std::this_thread::get_id() == host) return;
            state->Set(engine::key::kInfo, probe);
            written = true;
        });
        if (!run.Wait(patience)) throw std::logic_error("Autotest du moteur local en échec.");
        run.Collect();
    }
    if (!written || state->Text(engine::key::kInfo) != probe) {
        throw std::logic_error("Autotest du moteur local en échec.");
    }
}

}  // namespace norvale::client
