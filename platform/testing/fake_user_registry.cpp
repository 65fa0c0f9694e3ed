/*
 * Keeps registry values in a two-level map whose keys are lower-cased on every write, lookup and
 * deletion, so a different spelling never creates a second entry. One mutex guards the map, and
 * each operation holds it from start to end.
 */
#include "platform/testing/fake_user_registry.h"

#include "common/ascii.h"

namespace norvale::platform {

std::optional<std::string> FakeUserRegistry::ReadString(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto k = keys_.find(AsciiLower(key));
    if (k == keys_.end()) return std::nullopt;
    const auto v = k->second.find(AsciiLower(name));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}

void FakeUserRegistry::WriteString(std::string_view key, std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    keys_[AsciiLower(key)][AsciiLower(name)] = std::string(value);
}

void FakeUserRegistry::DeleteValue(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto k = keys_.find(AsciiLower(key));
    if (k != keys_.end()) k->second.erase(AsciiLower(name));
}

void FakeUserRegistry::DeleteKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    const std::string lower = AsciiLower(key);
    // The trailing backslash limits the prefix match to subkeys: deleting "a\b" also removes
    // "a\b\c" but leaves "a\bc" alone.
    const std::string below = lower + "\\";
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == lower || it->first.compare(0, below.size(), below) == 0) {
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace norvale::platform
