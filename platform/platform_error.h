#pragma once

#include <stdexcept>
#include <string>

namespace norvale::platform {

// An operating-system failure, carrying the platform's own message text
// (strerror / FormatMessageW, as UTF-8) so callers can show it unchanged.
class PlatformError : public std::runtime_error {
public:
    PlatformError(const std::string& message, long code) : std::runtime_error(message), code_(code) {}
    long Code() const { return code_; }

private:
    long code_;
};

}  // namespace norvale::platform
