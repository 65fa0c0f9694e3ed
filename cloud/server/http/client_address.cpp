/*
 * Puts IP addresses into one text form and uses that form to find out which client a request comes
 * from. CanonicalAddress is the base: the proxy list is stored in its form, and ClientAddress
 * converts both the peer and the forwarded entries before looking them up, so plain text
 * comparison is enough. RateKey then reduces an address to the key under which it is counted.
 */
#include "cloud/server/http/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace norvale::server::http {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
    // inet_pton reads a NUL-terminated text: no embedded NUL, and bounded.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // A string_view need not end in a NUL, so the text is copied for inet_pton.
    const std::string s(text);
    std::array<char, INET6_ADDRSTRLEN> out{};
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        if (!inet_ntop(AF_INET, &v4, out.data(), out.size())) return std::nullopt;
        return std::string(out.data());
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    // The last 4 of the 16 bytes hold the IPv4 address. Returning it in IPv4 form makes both
    // spellings of one host compare equal.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        if (!inet_ntop(AF_INET, &v4, out.data(), out.size())) return std::nullopt;
        return std::string(out.data());
    }
    if (!inet_ntop(AF_INET6, &v6, out.data(), out.size())) return std::nullopt;
    return std::string(out.data());
}

std::string RateKey(std::string_view canonical) {
    if (canonical.find(':') == std::string_view::npos || canonical.size() > INET6_ADDRSTRLEN) {
        return std::string(canonical);
    }
    std::string s(canonical);
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return s;
    // Bytes 8 to 15 are the lower 64 bits; clearing them gives all addresses of one /64 the same
    // key.
    std::memset(&v6.s6_addr[8], 0, 8);
    std::array<char, INET6_ADDRSTRLEN> out{};
    if (!inet_ntop(AF_INET6, &v6, out.data(), out.size())) return s;
    return std::string(out.data()) + "/64";
}

std::optional<TrustedProxies> TrustedProxies::Parse(std::string_view list, std::string* error) {
    TrustedProxies trusted;
    list = TrimBlanks(list);
    if (list.empty()) return trusted;
    // The loop ends after the entry that has no comma behind it, not when the list runs empty. So
    // "a," still yields a last, empty entry, which is refused, as is the middle of "a,,b".
    for (;;) {
        const auto comma = list.find(',');
        const std::string_view entry = TrimBlanks(list.substr(0, comma));
        auto canonical = CanonicalAddress(entry);
        if (!canonical) {
            if (error) *error = "« " + std::string(entry.substr(0, 64)) + " » n’est pas une adresse IP.";
            return std::nullopt;
        }
        trusted.addresses_.push_back(std::move(*canonical));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return trusted;
}

// Compares text, so the argument must come from CanonicalAddress; another spelling of a listed
// address would not match.
bool TrustedProxies::Contains(std::string_view canonicalAddress) const {
    return std::find(addresses_.begin(), addresses_.end(), canonicalAddress) != addresses_.end();
}

std::string ClientAddress(const std::string& peer, std::string_view forwardedFor, const TrustedProxies& trusted) {
    // Without trusted proxies (the usual case) every request stops here: the
    // peer is already canonical (the server makes it so as it accepts).
    if (trusted.Empty()) return peer;
    const auto peerAddress = CanonicalAddress(peer);
    if (!peerAddress || !trusted.Contains(*peerAddress)) return peer;
    // From the right: the entries our own proxies appended, then the client.
    std::string_view rest = forwardedFor;
    // With "x, c, p" and p a trusted proxy, p is skipped, c is returned and x is never looked at.
    while (!TrimBlanks(rest).empty()) {
        const auto comma = rest.rfind(',');
        const std::string_view entry = TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        const auto address = CanonicalAddress(entry);
        if (!address) return peer;
        if (!trusted.Contains(*address)) return *address;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(0, comma);
    }
    // Reached when the header is blank or names trusted proxies only.
    return peer;
}

}  // namespace norvale::server::http
