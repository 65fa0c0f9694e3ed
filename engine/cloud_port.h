#pragma once

#include <string>
#include <string_view>

#include "common/cloud_error.h"
#include "common/protocol.h"
#include "common/record/record.h"

// The engine's port to the Cloud Worker. The engine declares it and only
// calls it; the client's HTTPS library implements it (cloud/client
// MakeEngineCall) and whoever runs the engine wires the two, so the engine and
// its own tests build without any HTTPS library.
namespace norvale::engine {

// A failed call. HttpCode() is the answer's status, or 0 when no answer
// arrived or when the caller rejected the answer (the engine's own checks
// count as failures with 0 too). The message never carries the token: any
// "Bearer …" in it reads "Bearer [MASQUE]".
class EngineCallError : public CloudError {
public:
    EngineCallError(int httpCode, const std::string& message) : CloudError(httpCode, protocol::MaskBearer(message)) {}
    int HttpCode() const { return Status(); }
};

// The engine's own request to the Cloud Worker: origin + route, GET without a
// body, POST with one (the record as compact JSON, nested at most 5 levels),
// TLS 1.2, 8 s for the whole call, no redirects, the bearer token while one is
// held. The only token it holds is the one the run hands over (UseToken)
// after checking it, so a request never carries a token the run has not
// checked. Returns the answer read by the record reader (a JSON object gives its
// record; an empty answer or any other JSON value an empty one, where every
// field reads as missing), or throws EngineCallError.
class EngineCall {
public:
    virtual ~EngineCall() = default;
    virtual Record Request(std::string_view route, const Record* body) = 0;
    // The token every following request carries (replacing and wiping any
    // earlier one); empty: requests go without one.
    virtual void UseToken(const std::string& token) = 0;
    // Drops the token copy (end of a run).
    virtual void ForgetToken() = 0;
};

}  // namespace norvale::engine
