#pragma once

#include <stdexcept>
#include <string>

namespace norvale {

// The failure of an exchange with the Cloud Worker or a release host, whoever
// made it: the client's ApiError, the engine's EngineCallError, the update
// checker's UpdateTransferError. Status() is the answer's HTTP status, or 0
// when no usable answer arrived. What fails before or after an exchange is of
// other types: a route refused before anything is sent, an answer that is not
// JSON (the JSON reader's JsonReadError).
class CloudError : public std::runtime_error {
public:
    CloudError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

}  // namespace norvale
