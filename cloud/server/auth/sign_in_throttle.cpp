#include "cloud/server/auth/sign_in_throttle.h"

#include <iterator>

namespace norvale::server::auth {

namespace {

// Beyond this many keys, stale ones are swept so a flood of made-up
// identifiers cannot grow the tables without bound.
constexpr std::size_t kSweepAbove = 50'000;

}  // namespace

SignInThrottle::SignInThrottle(const Clock& clock, ThrottleLimits limits) : clock_(clock), limits_(limits) {}

void SignInThrottle::Prune(Failures& f, Clock::MonoTime now) const {
    while (!f.empty() && now - f.front() >= limits_.window) f.pop_front();
}

int SignInThrottle::Count(std::unordered_map<std::string, Failures>& table, std::string_view key, Clock::MonoTime now) {
    const auto found = table.find(std::string(key));
    if (found == table.end()) return 0;
    Prune(found->second, now);
    return static_cast<int>(found->second.size());
}

void SignInThrottle::Record(std::unordered_map<std::string, Failures>& table, std::string_view key,
                            Clock::MonoTime now) {
    if (table.size() > kSweepAbove) {
        for (auto it = table.begin(); it != table.end();) {
            Prune(it->second, now);
            it = it->second.empty() ? table.erase(it) : std::next(it);
        }
    }
    table[std::string(key)].push_back(now);
}

bool SignInThrottle::Allowed(std::string_view identifier, std::string_view address) {
    const auto now = clock_.Monotonic();
    std::lock_guard lock(mutex_);
    return Count(identifiers_, identifier, now) < limits_.perIdentifier &&
           Count(addresses_, address, now) < limits_.perAddress;
}

void SignInThrottle::Failed(std::string_view identifier, std::string_view address) {
    const auto now = clock_.Monotonic();
    std::lock_guard lock(mutex_);
    Record(identifiers_, identifier, now);
    Record(addresses_, address, now);
}

void SignInThrottle::Succeeded(std::string_view identifier) {
    std::lock_guard lock(mutex_);
    identifiers_.erase(std::string(identifier));
}

}  // namespace norvale::server::auth
