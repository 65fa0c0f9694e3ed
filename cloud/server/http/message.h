#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::server::http {

using Json = nlohmann::ordered_json;

// A request as the routes see it: no transport type leaks past the server.
struct Request {
    std::string method;  // "GET", "POST", …
    std::string path;    // the target up to "?"
    std::string query;   // after "?", without it
    std::string body;
    std::string contentType;
    std::string authorization;  // the raw header
    std::string remoteAddress;  // the peer's IP address

    // The token of an "Authorization: Bearer …" header, or empty.
    std::string Bearer() const;
    // A form-encoded query parameter, decoded; nothing when absent.
    std::optional<std::string> QueryParam(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response Json(int status, const http::Json& body);
    // {"erreur": text}, the text cut to 250 characters so a client always shows it.
    static Response Error(int status, std::string_view erreur);
    static Response Html(int status, std::string html);
};

// A refusal raised anywhere in a route: its status and French text become the
// answer. Thrown inside a write, it also undoes that write.
class Refusal : public std::exception {
public:
    Refusal(int status, std::string erreur) : status_(status), erreur_(std::move(erreur)) {}
    int Status() const { return status_; }
    const std::string& Erreur() const { return erreur_; }
    const char* what() const noexcept override { return erreur_.c_str(); }

private:
    int status_;
    std::string erreur_;
};

// The one answer to a request. Copies share one answer; only the first call
// sends, and a request whose every copy is dropped unanswered gets a 500, so a
// route can never leave a client waiting.
class Reply {
public:
    explicit Reply(std::function<void(Response)> send);
    void operator()(Response response) const;
    // Turns an exception into its answer: a Refusal into its status and text,
    // anything else into a logged 500.
    void Fail(const std::exception_ptr& failure) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The answer for an exception caught while serving a request.
Response ResponseFor(const std::exception_ptr& failure);

// Percent-decoding of application/x-www-form-urlencoded text ("+" is a space).
std::string FormDecode(std::string_view text);
// The value of `name` in form-encoded text ("a=1&b=2"), decoded.
std::optional<std::string> FormValue(std::string_view form, std::string_view name);

}  // namespace norvale::server::http
