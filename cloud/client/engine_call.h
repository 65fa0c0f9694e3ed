#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvale::cloud {

// A failed engine call. HttpCode() is the answer's status, or 0 when no answer
// arrived or when the caller rejected the answer (the engine's own checks
// throw this type with 0 too). The message never carries the token: any
// "Bearer …" in it reads "Bearer [MASQUE]".
class EngineCallError : public std::runtime_error {
public:
    EngineCallError(int httpCode, const std::string& message);
    int HttpCode() const { return httpCode_; }

private:
    int httpCode_;
};

// The driver engine's own request to the Cloud Worker: origin + route, GET
// without a body, POST with one (compact JSON, nested at most 5 levels),
// TLS 1.2, 8 s for the whole call, no redirects, bearer token when one is held.
// Returns the answer parsed as JSON (a missing field reads as null) or throws
// EngineCallError.
class EngineCall {
public:
    virtual ~EngineCall() = default;
    virtual nlohmann::ordered_json Request(std::string_view route, const nlohmann::ordered_json* body) = 0;
    // Drops the token copy (end of a run).
    virtual void ForgetToken() = 0;
};

struct EngineCallSettings {
    std::string origin;                       // "https://host[:port]"
    std::string token;                        // empty: no Authorization header
    std::string caBundle;                     // extra CA file for a development server; empty: system store
    std::chrono::milliseconds timeout{8000};  // the whole call; shorter only in tests
};

std::unique_ptr<EngineCall> MakeEngineCall(EngineCallSettings settings);

}  // namespace norvale::cloud
