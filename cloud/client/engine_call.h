#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/cloud_port.h"

namespace norvale::cloud {

// Where and how the engine's calls go.
struct EngineCallSettings {
    std::string origin;                       // "https://host[:port]"
    std::string caBundle;                     // extra CA file for a development server; empty: system store
    std::chrono::milliseconds timeout{8000};  // the whole call; shorter only in tests
};

// The engine's Cloud port over HTTPS (engine/cloud_port.h has its rules):
// TLS 1.2 through the shared transport, the answer read by the record reader.
// Requests carry no token until the run hands one over (UseToken). A token
// that is not 64 hexadecimal digits is never sent: every call then fails with
// "Session invalide.".
std::unique_ptr<engine::EngineCall> MakeEngineCall(EngineCallSettings settings);

}  // namespace norvale::cloud
