#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// The proxy an HTTPS request of this user goes through, in libcurl's terms.
struct ProxySetting {
    std::string proxy;    // "http://host:port"
    std::string noProxy;  // hosts that bypass it, comma-separated; may be empty
};

// Where Windows keeps the user's proxy (what the Internet options write).
inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The system's proxy for HTTPS. Windows: the user's Internet settings
// (ProxyEnable, ProxyServer, ProxyOverride). Linux: nothing, because libcurl
// reads the environment's https_proxy and no_proxy by itself. Nothing, too,
// when no proxy is set or its setting cannot be read: requests then go direct.
std::optional<ProxySetting> SystemProxy();

// The reading of those three values, the way Windows applies them to an
// HTTPS request: only when ProxyEnable is non-zero; ProxyServer is one
// "host:port" for every scheme or a "scheme=host:port;..." list whose https
// entry applies; ProxyOverride is a ";" list of hosts, "*." suffixes and
// "<local>" (names without a dot). Loopback always goes direct, as on
// Windows, unless the list holds "<-loopback>".
std::optional<ProxySetting> ProxyFromInternetSettings(const std::optional<std::string>& enable,
                                                      const std::optional<std::string>& server,
                                                      const std::optional<std::string>& bypass);

}  // namespace norvale::platform
