/*
 * Maps a path and method to a handler and answers requests that match none. Routes are registered
 * through Get and Post, which both end in Add; Dispatch then looks up the path first and the
 * method second, which is how it tells a 404 from a 405. Sync and SyncResponse adapt functions
 * that return their result into handlers that answer through a Reply. What those functions throw
 * is turned into an answer by Dispatch.
 */
#include "cloud/server/http/router.h"

#include <stdexcept>

namespace norvale::server::http {

Handler Sync(std::function<Json(const Request&)> route) {
    return [route = std::move(route)](const Request& request, const Reply& reply) {
        reply(Response::Json(200, route(request)));
    };
}

Handler SyncResponse(std::function<Response(const Request&)> route) {
    return [route = std::move(route)](const Request& request, const Reply& reply) { reply(route(request)); };
}

Router& Router::Get(std::string_view path, Handler handler) {
    return Add("GET", path, std::move(handler), Runs::OnRequestThread);
}
Router& Router::Post(std::string_view path, Handler handler, Runs runs) {
    return Add("POST", path, std::move(handler), runs);
}

// A second handler for the same path and method throws instead of replacing the first. Returning
// the router allows chained registrations.
Router& Router::Add(const std::string& method, std::string_view path, Handler handler, Runs runs) {
    auto& methods = routes_[std::string(path)];
    if (methods.contains(method)) throw std::logic_error("route registered twice: " + method + " " + std::string(path));
    methods.emplace(method, Route{std::move(handler), runs});
    return *this;
}

// Unknown paths and methods give false; Dispatch is what answers them.
bool Router::RunsInline(const Request& request) const {
    const auto found = routes_.find(request.path);
    if (found == routes_.end()) return false;
    const auto route = found->second.find(request.method);
    return route != found->second.end() && route->second.runs == Runs::Inline;
}

void Router::Dispatch(const Request& request, const Reply& reply) const {
    const auto found = routes_.find(request.path);
    if (found == routes_.end()) {
        reply(Response::Error(404, "Route inconnue."));
        return;
    }
    const auto handler = found->second.find(request.method);
    if (handler == found->second.end()) {
        // A 405 names the methods the path does have, separated by commas, in the Allow header.
        std::string allow;
        for (const auto& [method, h] : found->second) {
            if (!allow.empty()) allow += ", ";
            allow += method;
        }
        auto response = Response::Error(405, "Méthode non autorisée pour cette route.");
        response.headers.emplace_back("Allow", allow);
        reply(std::move(response));
        return;
    }
    try {
        // A handler may keep a copy of `reply` and answer after returning; only what it throws
        // before returning is caught here.
        handler->second.handler(request, reply);
    } catch (...) {
        const auto failure = std::current_exception();
        // The optional hook goes first, and an empty result from it falls through to Fail. If the
        // handler had already answered before throwing, the Reply ignores this second answer.
        if (failureAnswer_) {
            if (auto answer = failureAnswer_(failure)) {
                reply(std::move(*answer));
                return;
            }
        }
        reply.Fail(failure);
    }
}

// Gives one entry per method, such as "GET /x", so a path with two methods appears twice.
std::vector<std::string> Router::Index() const {
    std::vector<std::string> out;
    for (const auto& [path, methods] : routes_) {
        for (const auto& [method, h] : methods) out.push_back(std::string(method).append(" ").append(path));
    }
    return out;
}

}  // namespace norvale::server::http
