#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"

namespace norvale::server::mail {

struct Mail {
    std::string to;  // one address, already validated
    std::string subject;
    std::string body;  // plain UTF-8 text
};

struct QueuedMail {
    std::int64_t id = 0;
    Mail mail;
    std::int64_t queuedAt = 0;
    std::optional<std::int64_t> sentAt;
    int attempts = 0;
    std::string lastError;
};

// Mail leaves through an outbox table: a route queues it inside its own
// write, so a mail exists exactly when the change that announces it was
// committed; the SMTP sender (when configured) sends it later and then
// blanks its body, which may hold a single-use link.
void AddOutboxSchema(store::Schema& schema);

// `linkDigest` and `expiresAt`: the digest of the single-use link the body
// holds and when the link lapses; the body is blanked then, or sooner when the
// link is used or replaced (BlankLinkMail).
void Queue(store::Connection& c, const Mail& mail, std::int64_t now, const std::string& linkDigest,
           std::int64_t expiresAt);
// Blanks the body of the mails that carry one of the links `digestQuery`
// selects (a constant SELECT of digests with one parameter, `id`).
void BlankLinkMails(store::Connection& c, std::string_view digestQuery, std::int64_t id);
// Blanks the bodies whose link has lapsed and forgets, after `keep`, the mails
// sent or blanked. Returns the rows changed.
std::int64_t CleanUpOutbox(store::Connection& c, std::int64_t now, std::int64_t keep);

// Oldest first. `pendingOnly`: those not sent yet.
std::vector<QueuedMail> List(store::Connection& c, bool pendingOnly);
// Those not sent, still holding their body, whose next attempt is due at `now`.
std::vector<QueuedMail> Due(store::Connection& c, std::int64_t now, int limit);

// Inside a write: takes up to `limit` due mails for one sender, which has
// `lease` seconds to send them and mark them sent or failed before another
// sender may take them again. Several server instances sending from one
// database never take the same mail: rows another sender is claiming are
// skipped (FOR UPDATE SKIP LOCKED on PostgreSQL), claimed rows wait for their lease.
std::vector<QueuedMail> Claim(store::Connection& c, std::int64_t now, int limit, std::int64_t lease);

void MarkSent(store::Connection& c, std::int64_t id, std::int64_t now);
// Records the failure and schedules the next attempt with a growing delay.
void MarkFailed(store::Connection& c, std::int64_t id, std::int64_t now, const std::string& error);

}  // namespace norvale::server::mail
