#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"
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

// Track "connexions": the failures within the window and the addresses each
// identifier signed in from.
void AddThrottleSchema(store::Schema& schema);

// Slows down password guessing. Failures are counted per (identifier,
// address) pair, per address and per identifier (an address being an IPv4
// address or an IPv6 /64, see http::RateKey), each within a sliding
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
//
// The counters are rows of the database, read and written by every instance
// that serves it, so spreading guesses over several instances meets the same
// limits. Times are the clock's Unix seconds (the database's clock when
// several instances share one).
class SignInThrottle {
public:
    SignInThrottle(store::Store& store, const Clock& clock, ThrottleLimits limits = {});

    // An attempt about to check a password: one write, waited for, that reads
    // the counters and, when they allow it, records the attempt as a failure
    // at once (Succeeded takes it back). Attempts are counted one at a time,
    // on one instance by the single writer and across instances under a lock
    // on the identifier, so guesses sent together can never check more
    // passwords than the limits allow. Refuses with 503 when the counters
    // cannot be read or written.
    bool Begin(std::string_view identifier, std::string_view address);
    // The counters alone, one read (http::Refusal 503 when unreadable).
    bool Allowed(std::string_view identifier, std::string_view address);
    // A failure recorded after the fact (the tests' way to set the counters).
    // One write, waited for; 503 when it cannot be recorded.
    void Failed(std::string_view identifier, std::string_view address);
    // A success forgets the pair's failures (its own provisional one with
    // them) and remembers the address as the
    // identifier's own. One write, queued without waiting: the writer takes
    // writes in order, so whatever the same request writes next follows it.
    void Succeeded(std::string_view identifier, std::string_view address);

    const ThrottleLimits& Limits() const { return limits_; }

private:
    store::Store& store_;
    const Clock& clock_;
    ThrottleLimits limits_;
};

// Drops failures older than `window` and addresses no longer known: for the
// periodic clean-up. Returns the rows removed.
std::int64_t CleanUpThrottle(store::Connection& c, std::int64_t now, std::chrono::seconds window);

}  // namespace norvale::server::auth
