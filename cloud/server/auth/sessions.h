#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud/server/http/message.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"

namespace norvale::server::auth {

enum class Role { Conducteur, Administrateur };
std::string_view RoleName(Role role);  // "conducteur", "administrateur"
std::optional<Role> ParseRole(std::string_view name);

// What a route asks of the session that calls it.
enum class Need {
    AnyAccount,      // any live session
    Conducteur,      // a driver's session
    Administrateur,  // an administrator's session (Direction included)
    Direction,       // the management account's session
};

struct Principal {
    std::int64_t accountId = 0;
    std::int64_t sessionId = 0;
    std::string identifiant;
    std::string nomAffiche;
    Role role = Role::Conducteur;
    bool direction = false;
};

// Bearer sessions. A token is shown once, at sign-in; the database keeps its
// SHA-256 only. A session ends at sign-out, when its account's password
// changes or the account is suspended, and after `idleLimit` without use.
class Sessions {
public:
    Sessions(store::Store& store, const Clock& clock, std::chrono::seconds idleLimit);

    // Inside the caller's write: opens a session and returns its token.
    std::string Open(store::Connection& c, std::int64_t accountId, std::string_view address) const;

    // The live session of a request, or a Refusal: 401 for a missing,
    // malformed, unknown or expired token or an account no longer active; 403
    // for a live session of the wrong role.
    Principal Require(const http::Request& request, Need need) const;

    static void Close(store::Connection& c, std::int64_t sessionId);
    static void CloseAll(store::Connection& c, std::int64_t accountId);
    // Inside the caller's write: drops the sessions that have expired.
    // Returns the sessions it forgot.
    std::int64_t Sweep(store::Connection& c) const;

    std::chrono::seconds IdleLimit() const { return idleLimit_; }

private:
    void Touch(std::int64_t sessionId, std::int64_t now) const;

    store::Store& store_;
    const Clock& clock_;
    std::chrono::seconds idleLimit_;
    mutable std::mutex touchMutex_;
    // Sessions whose use is being recorded, with the time recorded: until the
    // write lands, the session's next request counts from it.
    mutable std::unordered_map<std::int64_t, std::int64_t> touching_;
};

}  // namespace norvale::server::auth
