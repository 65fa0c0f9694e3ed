#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "cloud/server/store/store.h"
#include "common/clock.h"
#include "common/repeating_thread.h"

namespace norvale::server::store {

// The database's time, for instances that share one database: every instance
// then measures the 30 s of a stranded service and the idleness of a session
// by the same clock, whatever the clocks of their machines say. The database
// is asked at start and every `refresh`; between two readings the time runs
// on the local monotonic clock from the last reading, so no request pays a
// round trip. A reading that fails keeps the previous one.
class DatabaseClock final : public Clock {
public:
    // Reads the database's time once (throws StoreError when it cannot).
    DatabaseClock(Store& store, const Clock& local, std::chrono::seconds refresh = std::chrono::seconds(60));
    ~DatabaseClock() override;
    DatabaseClock(const DatabaseClock&) = delete;
    DatabaseClock& operator=(const DatabaseClock&) = delete;

    WallTime Now() const override;
    MonoTime Monotonic() const override { return local_.Monotonic(); }
    void Sleep(Duration d) override { std::this_thread::sleep_for(d); }

    // Reads the database's time now.
    void Sync();
    // Reads it again every `refresh` on a thread of its own, until Stop.
    void Start();
    void Stop();

    // The database's time, in Unix seconds, as one statement reads it.
    static double ReadDatabaseTime(Connection& c);

private:
    Store& store_;
    const Clock& local_;
    std::chrono::seconds refresh_;
    mutable std::mutex mutex_;
    MonoTime anchorLocal_{};
    WallTime anchorDatabase_{};
    RepeatingThread rounds_;  // last: stopped before the members its rounds use go
};

}  // namespace norvale::server::store
