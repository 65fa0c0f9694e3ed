/*
 * Checks how the Windows Internet settings become a proxy address and a list of hosts to reach
 * directly. A table feeds ProxyFromInternetSettings with values and needs no registry, so it runs
 * on every platform. SystemProxy itself is tested against the real user registry on Windows, and
 * elsewhere must give nothing.
 */
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

#ifdef _WIN32
#include "platform/user_registry.h"
#endif

namespace norvale::platform {
namespace {

struct ProxyCase {
    const char* what;
    // An empty optional stands for a value that is absent, which the table keeps apart from one
    // that is present but blank.
    std::optional<std::string> enable, server, bypass;
    std::optional<std::string> proxy;  // nothing: requests go direct
    std::string noProxy;
};

TEST(SystemProxy, ReadsTheInternetSettingsAsWindowsAppliesThemToHttps) {
    const std::string loopback = "localhost,127.0.0.1,::1";
    const std::vector<ProxyCase> cases = {
        {"one server for every scheme", "1", "127.0.0.1:3128", std::nullopt, "http://127.0.0.1:3128", loopback},
        {"disabled", "0", "127.0.0.1:3128", std::nullopt, std::nullopt, ""},
        {"no ProxyEnable", std::nullopt, "127.0.0.1:3128", std::nullopt, std::nullopt, ""},
        {"enabled, no server", "1", std::nullopt, std::nullopt, std::nullopt, ""},
        {"enabled, empty server", "1", "  ", std::nullopt, std::nullopt, ""},
        {"the https entry of a list", "1", "http=proxy.lan:80;https=secure.lan:8443;ftp=f.lan:21", "",
         "http://secure.lan:8443", loopback},
        {"a list without https", "1", "http=proxy.lan:80;ftp=f.lan:21", "", std::nullopt, ""},
        {"a scheme given with the server", "1", "https=http://secure.lan:8443", "", "http://secure.lan:8443", loopback},
        {"bypass list", "1", "proxy.lan:8080", "*.norvale.example; intranet ;<local>", "http://proxy.lan:8080",
         "norvale.example,intranet,localhost,127.0.0.1,::1"},
        {"wildcards libcurl cannot express go through the proxy", "1", "proxy.lan:8080", "10.*;*foo",
         "http://proxy.lan:8080", loopback},
        {"loopback through the proxy when asked", "1", "127.0.0.1:3128", "<-loopback>", "http://127.0.0.1:3128", ""},
        {"a server with a space is no address", "1", "proxy lan:8080", "", std::nullopt, ""},
    };
    for (const ProxyCase& c : cases) {
        const auto setting = ProxyFromInternetSettings(c.enable, c.server, c.bypass);
        // Has to be an ASSERT: past this line, a present setting means that c.proxy can be
        // dereferenced.
        ASSERT_EQ(setting.has_value(), c.proxy.has_value()) << c.what;
        if (!setting) continue;
        EXPECT_EQ(setting->proxy, *c.proxy) << c.what;
        EXPECT_EQ(setting->noProxy, c.noProxy) << c.what;
    }
}

#ifdef _WIN32
// The adapter reads the user's own Internet settings: set, read, put back.
TEST(SystemProxy, WindowsReadsTheUsersInternetSettings) {
    UserRegistry& registry = SystemRegistry();
    const std::string key(kInternetSettingsKey);
    // The old values are read before the first write; an empty result means that the value did not
    // exist.
    const auto enable = registry.ReadString(key, "ProxyEnable");
    const auto server = registry.ReadString(key, "ProxyServer");
    registry.WriteString(key, "ProxyServer", "127.0.0.1:3999");
    registry.WriteString(key, "ProxyEnable", "1");
    const auto setting = SystemProxy();
    registry.WriteString(key, "ProxyEnable", "0");
    // Both results are only stored here and checked after the restore, so that a failed ASSERT
    // cannot leave the user with the test's proxy.
    const auto disabled = SystemProxy();
    // A value that was absent is deleted again, not left behind as an empty string.
    if (server)
        registry.WriteString(key, "ProxyServer", *server);
    else
        registry.DeleteValue(key, "ProxyServer");
    if (enable)
        registry.WriteString(key, "ProxyEnable", *enable);
    else
        registry.DeleteValue(key, "ProxyEnable");

    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->proxy, "http://127.0.0.1:3999");
    EXPECT_FALSE(disabled.has_value());
}
#else
// libcurl reads variables such as https_proxy by itself, so the result must be empty whatever the
// environment holds.
TEST(SystemProxy, LinuxLeavesTheEnvironmentToLibcurl) { EXPECT_FALSE(SystemProxy().has_value()); }
#endif

}  // namespace
}  // namespace norvale::platform
