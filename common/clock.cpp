/*
 * Derives Unix times from a Clock's wall time and supplies the real clock's sleep and shared
 * instance.
 */
#include "common/clock.h"

#include <thread>

namespace norvale {

std::int64_t Clock::UnixSeconds() const {
    // floor also rounds down before 1970: -0.5 s gives -1.
    return std::chrono::floor<std::chrono::seconds>(Now().time_since_epoch()).count();
}

double Clock::UnixSecondsExact() const { return std::chrono::duration<double>(Now().time_since_epoch()).count(); }

void RealClock::Sleep(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

RealClock& RealClock::Instance() {
    static RealClock clock;
    return clock;
}

}  // namespace norvale
