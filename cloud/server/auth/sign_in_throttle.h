#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"

namespace norvale::server::auth {

struct ThrottleLimits {
    int perIdentifier = 5;                 // failed attempts on one identifier…
    int perAddress = 30;                   // …or from one address…
    std::chrono::seconds window{15 * 60};  // …within this sliding window
};

// Slows down password guessing: once an identifier, or an address, has
// failed too often within the window, attempts are refused without checking
// the password until the oldest failure leaves the window. Keys are counted
// whether the identifier exists or not, so the refusal reveals nothing.
// The same counters guard the current-password checks of signed-in accounts.
class SignInThrottle {
public:
    SignInThrottle(const Clock& clock, ThrottleLimits limits = {});

    bool Allowed(std::string_view identifier, std::string_view address);
    void Failed(std::string_view identifier, std::string_view address);
    // A success forgets the identifier's failures (not the address's).
    void Succeeded(std::string_view identifier);

private:
    using Failures = std::deque<Clock::MonoTime>;
    void Prune(Failures& f, Clock::MonoTime now) const;
    int Count(std::unordered_map<std::string, Failures>& table, std::string_view key, Clock::MonoTime now);
    void Record(std::unordered_map<std::string, Failures>& table, std::string_view key, Clock::MonoTime now);

    const Clock& clock_;
    ThrottleLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Failures> identifiers_;
    std::unordered_map<std::string, Failures> addresses_;
};

}  // namespace norvale::server::auth
