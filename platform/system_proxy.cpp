#include "platform/system_proxy.h"

#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"

namespace norvale::platform {

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto part = Trim(text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// The https entry of a per-scheme list, or the one address given for all.
std::string HttpsServer(std::string_view server) {
    const auto entries = Split(server, ';');
    bool perScheme = false;
    for (const std::string& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        perScheme = true;
        if (AsciiEqualsIgnoreCase(Trim(std::string_view(entry).substr(0, equals)), "https")) {
            return Trim(std::string_view(entry).substr(equals + 1));
        }
    }
    if (perScheme || entries.size() != 1) return {};
    return entries.front();
}

}  // namespace

std::optional<ProxySetting> ProxyFromInternetSettings(const std::optional<std::string>& enable,
                                                      const std::optional<std::string>& server,
                                                      const std::optional<std::string>& bypass) {
    if (!enable || !server) return std::nullopt;
    const std::string enabled = Trim(*enable);
    if (enabled.empty() || enabled.find_first_not_of('0') == std::string::npos) return std::nullopt;
    std::string address = HttpsServer(*server);
    if (address.empty() || address.find_first_of(" \t\r\n,") != std::string::npos) return std::nullopt;
    // Windows speaks plain HTTP to the proxy (CONNECT for HTTPS) unless told otherwise.
    if (address.find("://") == std::string::npos) address = "http://" + address;

    ProxySetting setting;
    setting.proxy = address;
    bool loopbackDirect = true;
    std::vector<std::string> hosts;
    for (const std::string& entry : Split(bypass.value_or(""), ';')) {
        if (AsciiEqualsIgnoreCase(entry, "<-loopback>")) {
            loopbackDirect = false;
        } else if (AsciiEqualsIgnoreCase(entry, "<local>")) {
            // libcurl cannot say "names without a dot"; the one such name a
            // request of ours can meet is the machine's own.
            hosts.emplace_back("localhost");
        } else if (entry.rfind("*.", 0) == 0) {
            // libcurl matches a name and every name below it.
            hosts.push_back(entry.substr(2));
        } else if (entry.find('*') == std::string::npos) {
            hosts.push_back(entry);
        }
        // Other wildcard forms ("10.*", "*foo") have no libcurl equivalent:
        // such hosts go through the proxy, which still reaches them.
    }
    if (loopbackDirect) {
        for (const char* host : {"localhost", "127.0.0.1", "::1"}) hosts.emplace_back(host);
    }
    for (const std::string& host : hosts) {
        if (setting.noProxy.find(host) != std::string::npos) continue;
        if (!setting.noProxy.empty()) setting.noProxy += ',';
        setting.noProxy += host;
    }
    return setting;
}

}  // namespace norvale::platform
