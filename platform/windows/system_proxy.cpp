#include "platform/system_proxy.h"

#include "platform/platform_error.h"
#include "platform/user_registry.h"

namespace norvale::platform {

std::optional<ProxySetting> SystemProxy() {
    try {
        UserRegistry& registry = SystemRegistry();
        return ProxyFromInternetSettings(registry.ReadString(kInternetSettingsKey, "ProxyEnable"),
                                         registry.ReadString(kInternetSettingsKey, "ProxyServer"),
                                         registry.ReadString(kInternetSettingsKey, "ProxyOverride"));
    } catch (const PlatformError&) {
        // Unreadable settings are no proxy, as the system's own requests treat them.
        return std::nullopt;
    }
}

}  // namespace norvale::platform
