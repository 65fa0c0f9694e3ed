#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/server/auth/hashing_pool.h"
#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/auth/sessions.h"
#include "cloud/server/auth/sign_in_throttle.h"
#include "cloud/server/http/message.h"
#include "cloud/server/notify/discord_notifier.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"

namespace norvale::server {

struct ServiceSettings {
    // Origin of the links sent by mail ("https://cloud.example.org"): the
    // address at which users reach this server, which may differ from the
    // address it listens on (a proxy in front).
    std::string publicOrigin;
    std::chrono::seconds sessionIdle{12 * 3600};
    std::chrono::seconds invitationLifetime{72 * 3600};
    std::chrono::seconds recoveryLifetime{2 * 3600};
};

// Rules that later domains add to the account routes, so the accounts domain
// never has to know their tables.
struct AccountHooks {
    // A French refusal text when the account may not change its identifier
    // now (for example while it has a service open), or nothing.
    std::vector<std::function<std::optional<std::string>(store::Connection&, std::int64_t accountId)>>
        identifierChangeGuards;
    // True when the account has history (services, reports, …) that forbids deleting it.
    std::vector<std::function<bool(store::Connection&, std::int64_t accountId)>> historyChecks;
    // A French refusal text when the account may not be suspended now (for
    // example while its service holds a vehicle), or nothing.
    std::vector<std::function<std::optional<std::string>(store::Connection&, std::int64_t accountId)>> suspendGuards;
};

// Rules that later domains add to the fleet routes.
struct FleetHooks {
    // Adjusts the rows of /api/parc for the caller (the live state of services).
    std::vector<std::function<void(store::Connection&, const auth::Principal& caller, http::Json& vehicules)>> overlays;
    // A French refusal text when the vehicle may not be modified now, or nothing.
    std::vector<std::function<std::optional<std::string>(store::Connection&, std::int64_t vehicleId)>> modifyGuards;
};

// The answer of a write and, when the write announces itself on Discord, its message.
struct Announced {
    http::Json answer;
    std::optional<std::string> discord;
};

// Everything a route needs, built once per server.
struct Context {
    store::Store& store;
    const Clock& clock;
    const auth::PasswordHasher& hasher;
    auth::HashingPool& hashing;
    auth::Sessions& sessions;
    auth::SignInThrottle& throttle;
    ServiceSettings settings;
    AccountHooks accountHooks;
    FleetHooks fleetHooks;
    notify::DiscordNotifier& discord;

    std::int64_t Now() const { return clock.UnixSeconds(); }

    // Runs `work` in the next durable batch and answers its object with 200
    // once the batch is on disk. A Refusal thrown by `work` undoes its changes
    // and answers its status; a storage failure answers 503.
    void Commit(const http::Reply& reply, std::function<http::Json(store::Connection&)> work) const;
    // The same for the writes of one account's services (start, reports,
    // closing): they keep their order among themselves, and a store with
    // several writers runs other accounts' beside them.
    void CommitInOrderOf(std::int64_t accountId, const http::Reply& reply,
                         std::function<http::Json(store::Connection&)> work) const;
    // The same for a route that builds its whole response (an HTML page).
    void CommitResponse(const http::Reply& reply, std::function<http::Response(store::Connection&)> work) const;
    // The same for a write that may announce itself: once the write is on
    // disk its message goes to Discord, and the answer follows with
    // `notification_discord` telling what became of it. Discord can delay the
    // answer by its time-out at most and never turns it into a failure.
    void CommitAnnounced(const http::Reply& reply, std::function<Announced(store::Connection&)> work) const;
    // Runs `work` on the hashing pool: whatever verifies or hashes a password
    // goes there, never on a route thread. `work` must own what it uses (the
    // request is gone by then); what it throws answers the request. A full
    // queue answers 503 at once.
    void Hashing(const http::Reply& reply, std::function<void()> work) const;
    // Answers `answer` now, or, when there is a message, queues it in a
    // write of its own and answers after posting it.
    void Announce(const http::Reply& reply, http::Json answer, std::optional<std::string> message) const;
};

}  // namespace norvale::server
