/*
 * Gives the database's time without asking for it at each call: Sync pairs one database reading
 * with a local monotonic one, and Now adds the monotonic time elapsed since. The constructor makes
 * the first pair, so Now has an anchor from the start; Start then renews it in the background.
 */
#include "cloud/server/store/database_clock.h"

#include <cmath>
#include <string>

namespace norvale::server::store {

double DatabaseClock::ReadDatabaseTime(Connection& c) {
    double seconds = NAN;
    // 2440587.5 is the Julian day of the Unix epoch, so day 2440588.5 gives 86400.
    c.Query(c.SqlDialect() == Dialect::Postgres ? "SELECT extract(epoch FROM clock_timestamp())::double precision"
                                                : "SELECT (julianday('now') - 2440587.5) * 86400.0",
            {}, [&](const Row& r) { seconds = r.Real(0); });
    if (!std::isfinite(seconds)) throw StoreError("L’heure de la base de données est illisible.");
    return seconds;
}

DatabaseClock::DatabaseClock(Store& store, const Clock& local, std::chrono::seconds refresh)
    : store_(store), local_(local), refresh_(refresh) {
    Sync();
}

DatabaseClock::~DatabaseClock() { Stop(); }

Clock::WallTime DatabaseClock::Now() const {
    const auto local = local_.Monotonic();
    std::lock_guard lock(mutex_);
    return anchorDatabase_ + std::chrono::duration_cast<WallTime::duration>(local - anchorLocal_);
}

void DatabaseClock::Sync() {
    double seconds = 0;
    // With local readings of 100.0 and 100.2 s, the database's time is tied to 100.1: off by half
    // the round trip at most.
    const auto before = local_.Monotonic();
    store_.Read([&](Connection& c) { seconds = ReadDatabaseTime(c); });
    const auto after = local_.Monotonic();
    // The reading is taken to be from the middle of the round trip.
    const auto middle = before + (after - before) / 2;
    const WallTime database{std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds))};
    // Locked only here: Now does not wait for the round trip, and sees both anchors change
    // together.
    std::lock_guard lock(mutex_);
    anchorLocal_ = middle;
    anchorDatabase_ = database;
}

void DatabaseClock::Start() {
    rounds_.Start(refresh_, RepeatingThread::First::Wait, [this] {
        try {
            Sync();
        } catch (const StoreError&) {
            // The last reading stands; the next round tries again.
        }
    });
}

void DatabaseClock::Stop() { rounds_.Stop(); }

}  // namespace norvale::server::store
