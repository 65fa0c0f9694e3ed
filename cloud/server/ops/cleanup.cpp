/*
 * Removes or blanks rows whose keeping time is over, as one piece of work inside a write to the
 * store. PeriodicCleanUp queues that work at each interval from its own thread; RunNow does the
 * same work at once and waits for its count.
 */
#include "cloud/server/ops/cleanup.h"

#include "cloud/server/auth/sign_in_throttle.h"
#include "cloud/server/mail/outbox.h"
#include "cloud/server/notify/discord_queue.h"

namespace norvale::server::ops {

std::int64_t CleanUp(store::Connection& c, const auth::Sessions& sessions, std::int64_t now,
                     const CleanUpSettings& settings) {
    std::int64_t changed = sessions.Sweep(c);
    // With the default of 86400 s and now at 1000000, links used or lapsed at 913600 or before are
    // deleted.
    const std::int64_t linksBefore = now - settings.keepLinks.count();
    changed += c.Execute(
        "DELETE FROM liens_compte WHERE (date_utilisation IS NOT NULL AND date_utilisation <= ?)"
        " OR date_expiration <= ?",
        {linksBefore, linksBefore});
    changed += mail::CleanUpOutbox(c, now, settings.keepMail.count());
    changed += auth::CleanUpThrottle(c, now, settings.throttleWindow);
    changed += notify::CleanUpDiscordQueue(c, now, settings.keepMail.count());
    return changed;
}

PeriodicCleanUp::PeriodicCleanUp(store::Store& store, const auth::Sessions& sessions, const Clock& clock,
                                 CleanUpSettings settings)
    : store_(store), sessions_(sessions), clock_(clock), settings_(settings) {}

PeriodicCleanUp::~PeriodicCleanUp() { Stop(); }

void PeriodicCleanUp::Start() {
    rounds_.Start(settings_.interval, RepeatingThread::First::Run, [this] {
        // The clock is read inside the write, so the age of a row is judged when the write runs,
        // not when it was queued.
        store_.Write([this](store::Connection& c) { CleanUp(c, sessions_, clock_.UnixSeconds(), settings_); }, nullptr);
    });
}

void PeriodicCleanUp::Stop() { rounds_.Stop(); }

std::int64_t PeriodicCleanUp::RunNow() {
    std::int64_t changed = 0;
    store_.WriteAndWait(
        [&](store::Connection& c) { changed = CleanUp(c, sessions_, clock_.UnixSeconds(), settings_); });
    return changed;
}

}  // namespace norvale::server::ops
