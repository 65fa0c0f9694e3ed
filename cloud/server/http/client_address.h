#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::server::http {

// An IP literal in its canonical text ("127.0.0.1", "2001:db8::1"; an IPv4
// address mapped into IPv6 as its IPv4 form), or nothing when `text` is not
// one. Brackets, ports, zones and host names are not addresses.
std::optional<std::string> CanonicalAddress(std::string_view text);

// What a per-address rule counts (sign-in throttle, connections per address):
// an IPv4 address itself; an IPv6 address's /64 ("2001:db8::/64"), the block
// one subscriber is given, so a client cannot get a fresh budget from each of
// its own addresses. `canonical` is a CanonicalAddress; anything else is
// returned as it is.
std::string RateKey(std::string_view canonical);

// The reverse proxies whose X-Forwarded-For header is believed.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // "ADDR[,ADDR…]" of IP literals; nothing (and `error` set, in French) when
    // an entry is not one. An empty text trusts nobody.
    static std::optional<TrustedProxies> Parse(std::string_view list, std::string* error = nullptr);

    bool Empty() const { return addresses_.empty(); }
    bool Contains(std::string_view canonicalAddress) const;

private:
    std::vector<std::string> addresses_;  // canonical
};

// The address of the client behind a request. Only a connection from a
// trusted proxy has its X-Forwarded-For believed (anyone else could write
// any address in it); then the right-most address that is not itself a
// trusted proxy is the client's, since each proxy appends the address it
// was reached from and only the entries our own proxies wrote are true. A
// value that is not an address there, or an absent header, leaves the peer.
// `forwardedFor` is every X-Forwarded-For line of the request joined by commas.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor, const TrustedProxies& trusted);

}  // namespace norvale::server::http
