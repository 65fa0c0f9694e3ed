#include "cloud/server/auth/sign_in_throttle.h"

#include <algorithm>
#include <iterator>

namespace norvale::server::auth {

namespace {

// Beyond this many keys, stale ones are swept so a flood of made-up
// identifiers cannot grow the tables without bound.
constexpr std::size_t kSweepAbove = 50'000;
// An address an account signed in from stays its own this long…
constexpr std::chrono::hours kKnownFor{30 * 24};
// …and an account keeps this many (the most recent).
constexpr std::size_t kKnownPerIdentifier = 8;

std::string PairKey(std::string_view identifier, std::string_view address) {
    std::string key(identifier);
    key += '\n';  // never part of an identifier nor of an address
    key += address;
    return key;
}

}  // namespace

SignInThrottle::SignInThrottle(const Clock& clock, ThrottleLimits limits) : clock_(clock), limits_(limits) {}

void SignInThrottle::Prune(Failures& f, Clock::MonoTime now) const {
    while (!f.empty() && now - f.front() >= limits_.window) f.pop_front();
}

int SignInThrottle::Count(std::unordered_map<std::string, Failures>& table, const std::string& key,
                          Clock::MonoTime now) {
    const auto found = table.find(key);
    if (found == table.end()) return 0;
    Prune(found->second, now);
    return static_cast<int>(found->second.size());
}

void SignInThrottle::Record(std::unordered_map<std::string, Failures>& table, const std::string& key,
                            Clock::MonoTime now) {
    if (table.size() > kSweepAbove) {
        for (auto it = table.begin(); it != table.end();) {
            Prune(it->second, now);
            it = it->second.empty() ? table.erase(it) : std::next(it);
        }
    }
    table[key].push_back(now);
}

bool SignInThrottle::Known(std::string_view identifier, std::string_view address, Clock::MonoTime now) const {
    const auto found = known_.find(std::string(identifier));
    if (found == known_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const KnownAddress& k) { return k.address == address && now - k.lastSuccess < kKnownFor; });
}

bool SignInThrottle::Allowed(std::string_view identifier, std::string_view address) {
    const auto now = clock_.Monotonic();
    std::lock_guard lock(mutex_);
    if (Count(pairs_, PairKey(identifier, address), now) >= limits_.perPair) return false;
    if (Count(addresses_, std::string(address), now) >= limits_.perAddress) return false;
    return Count(identifiers_, std::string(identifier), now) < limits_.perIdentifier || Known(identifier, address, now);
}

void SignInThrottle::Failed(std::string_view identifier, std::string_view address) {
    const auto now = clock_.Monotonic();
    std::lock_guard lock(mutex_);
    Record(pairs_, PairKey(identifier, address), now);
    Record(addresses_, std::string(address), now);
    Record(identifiers_, std::string(identifier), now);
}

void SignInThrottle::Succeeded(std::string_view identifier, std::string_view address) {
    const auto now = clock_.Monotonic();
    std::lock_guard lock(mutex_);
    pairs_.erase(PairKey(identifier, address));
    // Only real accounts succeed, so this table grows with the accounts, not
    // with what strangers type.
    auto& list = known_[std::string(identifier)];
    std::erase_if(list,
                  [&](const KnownAddress& k) { return k.address == address || now - k.lastSuccess >= kKnownFor; });
    list.push_back({std::string(address), now});
    if (list.size() > kKnownPerIdentifier) list.erase(list.begin());
}

}  // namespace norvale::server::auth
