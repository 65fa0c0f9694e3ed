#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/server/app/context.h"
#include "cloud/server/domains/accounts/account_records.h"

namespace norvale::server::accounts {

// The e-mailed links through which account holders set their own password:
// an activation link for an invited account, a recovery link for an active
// one. Single use, expiring; the database keeps the token's digest only.
enum class LinkPurpose { Activation, Recuperation };

// Inside a write: drops the account's unused links, makes a new one and
// queues its mail. Refusal 409 when the account has no address.
void SendLink(store::Connection& c, const Context& ctx, const Account& account, LinkPurpose purpose);

struct LinkTarget {
    std::int64_t accountId = 0;
    LinkPurpose purpose = LinkPurpose::Activation;
    std::string identifiant;
    std::string nomAffiche;
};

// The account a link opens, while the link is unused, unexpired and its
// account still in the state the link was made for.
std::optional<LinkTarget> FindUsableLink(store::Connection& c, std::string_view token, std::int64_t now);

// Inside a write: sets the password, activates an invited account, marks the
// address verified, uses up the account's links and closes its sessions.
// Nothing when the link is no longer usable.
std::optional<LinkTarget> UseLink(store::Connection& c, std::string_view token, const std::string& passwordHash,
                                  std::int64_t now);

// Inside a write: forgets every unused link of the account (suspension).
void DropLinks(store::Connection& c, std::int64_t accountId);

}  // namespace norvale::server::accounts
