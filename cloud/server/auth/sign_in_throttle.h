#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"

namespace norvale::server::auth {

struct ThrottleLimits {
    int perPair = 5;                       // failed attempts on one identifier from one address…
    int perAddress = 30;                   // …or from one address on any identifier…
    std::chrono::seconds window{15 * 60};  // …within this sliding window
    // Failed attempts on one identifier from every address together: past
    // this, only the addresses it signed in from before may still try.
    int perIdentifier = 50;
};

// Slows down password guessing. Failures are counted per (identifier,
// address) pair, per address and per identifier, each within a sliding
// window; once a count reaches its limit, attempts are refused without
// checking the password until the oldest failure leaves the window. Keys are
// counted whether the identifier exists or not, so the refusal reveals nothing.
//
// The pair, not the identifier alone, is what a guesser exhausts: a stranger
// who knows a driver's identifier locks out only his own address. Guessing
// from many addresses at once meets the identifier's higher ceiling, which
// still leaves in the addresses the account signed in from within the last
// 30 days, so the owner keeps signing in through a flood. The same counters
// guard the current-password checks of signed-in accounts.
class SignInThrottle {
public:
    SignInThrottle(const Clock& clock, ThrottleLimits limits = {});

    bool Allowed(std::string_view identifier, std::string_view address);
    void Failed(std::string_view identifier, std::string_view address);
    // A success forgets the pair's failures and remembers the address as the
    // identifier's own.
    void Succeeded(std::string_view identifier, std::string_view address);

private:
    using Failures = std::deque<Clock::MonoTime>;
    struct KnownAddress {
        std::string address;
        Clock::MonoTime lastSuccess;
    };
    void Prune(Failures& f, Clock::MonoTime now) const;
    int Count(std::unordered_map<std::string, Failures>& table, const std::string& key, Clock::MonoTime now);
    void Record(std::unordered_map<std::string, Failures>& table, const std::string& key, Clock::MonoTime now);
    bool Known(std::string_view identifier, std::string_view address, Clock::MonoTime now) const;

    const Clock& clock_;
    ThrottleLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Failures> pairs_;
    std::unordered_map<std::string, Failures> addresses_;
    std::unordered_map<std::string, Failures> identifiers_;
    std::unordered_map<std::string, std::vector<KnownAddress>> known_;
};

}  // namespace norvale::server::auth
