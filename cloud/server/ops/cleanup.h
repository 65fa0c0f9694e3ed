#pragma once

#include <chrono>
#include <cstdint>

#include "cloud/server/auth/sessions.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"
#include "common/repeating_thread.h"

namespace norvale::server::ops {

// How long what has served its purpose is kept before it goes.
struct CleanUpSettings {
    std::chrono::seconds interval{3600};            // between two clean-ups
    std::chrono::seconds keepLinks{24 * 3600};      // used or lapsed links
    std::chrono::seconds keepMail{30 * 24 * 3600};  // mails sent, or blanked unsent
    std::chrono::seconds throttleWindow{15 * 60};   // sign-in failures older than the throttle's window
};

// Inside a write: forgets expired sessions, used and lapsed links, sign-in
// failures past the throttle's window, and blanks or forgets the mails whose
// link has served. Returns the rows changed.
std::int64_t CleanUp(store::Connection& c, const auth::Sessions& sessions, std::int64_t now,
                     const CleanUpSettings& settings);

// Runs CleanUp at start and then every `interval`, as an ordinary write (a
// failure, a full disk say, waits for the next round).
class PeriodicCleanUp {
public:
    PeriodicCleanUp(store::Store& store, const auth::Sessions& sessions, const Clock& clock, CleanUpSettings settings);
    ~PeriodicCleanUp();
    PeriodicCleanUp(const PeriodicCleanUp&) = delete;
    PeriodicCleanUp& operator=(const PeriodicCleanUp&) = delete;

    void Start();
    // Idempotent; a round already queued is the store's to finish.
    void Stop();
    // One round now, waited for; its count of rows changed.
    std::int64_t RunNow();

private:
    store::Store& store_;
    const auth::Sessions& sessions_;
    const Clock& clock_;
    CleanUpSettings settings_;
    RepeatingThread rounds_;  // last: stopped before the members its rounds use go
};

}  // namespace norvale::server::ops
