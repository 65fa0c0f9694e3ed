#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_registry.h"

namespace norvale::platform {

// In-memory registry for logic tests (norvale::platform_testing): keys and
// value names compare without regard to letter case, as the system's do.
class FakeUserRegistry final : public UserRegistry {
public:
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) override;
    void WriteString(std::string_view key, std::string_view name, std::string_view value) override;
    void DeleteValue(std::string_view key, std::string_view name) override;
    void DeleteKey(std::string_view key) override;

private:
    std::mutex mutex_;
    // Lower-cased key -> lower-cased value name -> value.
    std::map<std::string, std::map<std::string, std::string>> keys_;
};

}  // namespace norvale::platform
