#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/http/message.h"

namespace norvale::server::http {

// A route answers through its Reply, now or later (after a durable write).
// It may throw a Refusal, or anything else, to answer with an error.
using Handler = std::function<void(const Request&, Reply)>;

// Routes answered at once: the returned object is sent with status 200.
Handler Sync(std::function<Json(const Request&)> route);
// The same, for routes that build a whole response (status, HTML).
Handler SyncResponse(std::function<Response(const Request&)> route);

// Where a route runs. Routes run on the request threads, which may wait on
// the database or on the hashing pool. A route marked Inline runs on the
// network thread that read it, saving a hop between threads on the busiest
// path; it must wait on nothing longer than a read of an embedded database.
enum class Runs { OnRequestThread, Inline };

// The routing table: exact paths (the query is not part of the match), one
// handler per method. An unknown path answers 404, a known path with another
// method 405 with an Allow header.
class Router {
public:
    Router& Get(std::string_view path, Handler handler);
    Router& Post(std::string_view path, Handler handler, Runs runs = Runs::OnRequestThread);

    void Dispatch(const Request& request, const Reply& reply) const;
    // Whether `path` is a route's path (any method).
    bool Knows(const std::string& path) const { return routes_.contains(path); }
    // Whether the request's route is marked Inline (unknown routes are not).
    bool RunsInline(const Request& request) const;

    // "GET /api/parc" lines, sorted: the route index (README, tests).
    std::vector<std::string> Index() const;

    // The answer to failures a route throws that only the application knows
    // (its storage's); nothing for the usual answer to an exception.
    using FailureAnswer = std::function<std::optional<Response>(const std::exception_ptr&)>;
    void AnswerFailures(FailureAnswer answer) { failureAnswer_ = std::move(answer); }

private:
    struct Route {
        Handler handler;
        Runs runs = Runs::OnRequestThread;
    };
    Router& Add(const std::string& method, std::string_view path, Handler handler, Runs runs);
    std::map<std::string, std::map<std::string, Route>> routes_;  // path -> method -> route
    FailureAnswer failureAnswer_;
};

}  // namespace norvale::server::http
