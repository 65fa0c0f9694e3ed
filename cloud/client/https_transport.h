#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::cloud {

// One HTTPS exchange as every Cloud caller makes it: TLS 1.2 only, the
// platform's certificate checks (plus an optional extra CA file), HTTPS only,
// HTTP/1.1, no redirect ever followed, no connection kept between calls.
struct HttpsRequest {
    std::string url;
    std::string method = "GET";        // "GET" or "POST"
    std::vector<std::string> headers;  // "Name: value"
    // The POST body; a POST without one sends a length of 0. A body without a
    // Content-Type header goes without one.
    std::optional<std::string> body;
    // Connection, TLS, sending the request and receiving status and headers.
    std::chrono::milliseconds answerTimeout{10000};
    // Longest pause while the body is read once the headers have arrived
    // (zero: no such limit).
    std::chrono::milliseconds stallTimeout{10000};
    // The whole exchange (zero: no such limit).
    std::chrono::milliseconds totalTimeout{0};
    std::string caBundle;  // extra trusted CA file (PEM); empty: the system's only
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries: connect elsewhere while
    // the URL, the Host header and the certificate check keep the URL's name
    // (tests reach a release host on port 443 this way). Empty: none.
    std::vector<std::string> connectTo;
    // The proxy ("http://host:port") and the hosts that bypass it (libcurl's
    // no-proxy list). Empty: libcurl's own choice, the environment's
    // https_proxy and no_proxy.
    std::string proxy;
    std::string noProxy;
};

// Receives the answer as it arrives. Either call may end the exchange early by
// returning false (the rest of the answer is then never read). Exceptions
// thrown here leave HttpsPerform after the connection is closed.
class HttpsReceiver {
public:
    virtual ~HttpsReceiver() = default;
    // Once, with the final status (after any 1xx) and the stated length.
    virtual bool OnHeaders(int status, std::optional<std::uint64_t> contentLength) = 0;
    virtual bool OnBody(std::string_view bytes) = 0;
};

enum class HttpsFailure {
    None,      // the whole answer was received
    Stopped,   // the receiver ended the exchange
    TimedOut,  // a time-out of the request passed
    Resolve,   // the host name did not resolve
    Connect,   // no connection
    Tls,       // handshake or certificate failure
    Transfer,  // anything else (connection lost, malformed answer, bad URL)
};

struct HttpsOutcome {
    int status = 0;  // the final status, 0 when none arrived
    HttpsFailure failure = HttpsFailure::None;
    std::string detail;  // libcurl's description of a failure (English, no secrets)
};

HttpsOutcome HttpsPerform(const HttpsRequest& request, HttpsReceiver& receiver);

// An answer read whole, within a limit that depends on its status.
struct HttpsAnswer {
    HttpsOutcome outcome;
    std::string body;       // read only for a status given a limit
    bool tooLarge = false;  // the body would have passed its limit: the exchange ended there
};

// For an answer's status, how many body bytes may be read; nothing: leave the
// body unread.
using HttpsBodyLimit = std::function<std::optional<std::size_t>(int status)>;

// The one bounded reader of every Cloud caller: sends the request and reads
// the answer's body whole as far as bodyLimit(status) allows. A status given
// no limit ends the exchange at its headers (failure Stopped); a body that
// would pass its limit ends it too, with tooLarge set, before any byte is read
// when the stated length already says so.
HttpsAnswer HttpsReadAnswer(const HttpsRequest& request, const HttpsBodyLimit& bodyLimit);

}  // namespace norvale::cloud
