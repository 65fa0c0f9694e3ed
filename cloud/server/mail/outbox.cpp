/*
 * Keeps outgoing mails as rows of one table, from queueing to deletion. A row enters with its
 * body, is offered by Due while it is unsent and its next attempt has come, then goes through
 * MarkSent or MarkFailed. An empty body is the shared sign that a mail is over: Due passes it by
 * and CleanUpOutbox may delete it. The functions work on the caller's connection and open no
 * transaction themselves.
 */
#include "cloud/server/mail/outbox.h"

#include <algorithm>

namespace norvale::server::mail {

// Rows queued before step 2 keep a NULL lien_empreinte, so BlankLinkMails never matches them; only
// sending or expiry blanks their body.
void AddOutboxSchema(store::Schema& schema) {
    schema.Add("courriels", {{1, R"sql(
CREATE TABLE courriels (
  id INTEGER PRIMARY KEY,
  destinataire TEXT NOT NULL,
  sujet TEXT NOT NULL,
  corps TEXT NOT NULL,
  date_creation INTEGER NOT NULL,
  date_envoi INTEGER,
  tentatives INTEGER NOT NULL DEFAULT 0,
  prochain_essai INTEGER NOT NULL DEFAULT 0,
  derniere_erreur TEXT NOT NULL DEFAULT ''
);
CREATE INDEX courriels_a_envoyer ON courriels (date_envoi, prochain_essai);
)sql"},
                             // The link a body holds, so its body goes once the link is used or lapses.
                             // Mails queued before: every one held a link of at most 72 hours.
                             {2, R"sql(
ALTER TABLE courriels ADD COLUMN lien_empreinte TEXT;
ALTER TABLE courriels ADD COLUMN date_peremption INTEGER;
UPDATE courriels SET date_peremption = date_creation + 259200;
CREATE INDEX courriels_lien ON courriels (lien_empreinte);
)sql"}});
}

void Queue(store::Connection& c, const Mail& mail, std::int64_t now, const std::string& linkDigest,
           std::int64_t expiresAt) {
    c.Execute(
        "INSERT INTO courriels (destinataire, sujet, corps, date_creation, lien_empreinte, date_peremption)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {mail.to, mail.subject, mail.body, now, linkDigest, expiresAt});
}

// Blanking an unsent mail also withdraws it, since Due asks for a non-empty body.
void BlankLinkMails(store::Connection& c, std::string_view digestQuery, std::int64_t id) {
    c.Execute(
        "UPDATE courriels SET corps = '' WHERE corps <> '' AND lien_empreinte IN (" + std::string(digestQuery) + ")",
        {id});
}

// With keep = 100, a link that lapsed at 950 has its mail blanked at 1000 and deleted from 1050
// on. The age of a sent mail counts from its sending, that of an unsent one from its expiry.
std::int64_t CleanUpOutbox(store::Connection& c, std::int64_t now, std::int64_t keep) {
    std::int64_t changed = c.Execute(
        "UPDATE courriels SET corps = '' WHERE corps <> '' AND date_peremption IS NOT NULL AND date_peremption <= ?",
        {now});
    changed += c.Execute("DELETE FROM courriels WHERE corps = '' AND coalesce(date_envoi, date_peremption, 0) <= ?",
                         {now - keep});
    return changed;
}

namespace {

// FromRow reads these columns by position: a change of order here must be made there too.
constexpr std::string_view kColumns =
    "SELECT id, destinataire, sujet, corps, date_creation, date_envoi, tentatives, derniere_erreur FROM courriels ";

QueuedMail FromRow(const store::Row& r) {
    QueuedMail q;
    q.id = r.Int(0);
    q.mail = {r.Text(1), r.Text(2), r.Text(3)};
    q.queuedAt = r.Int(4);
    if (!r.IsNull(5)) q.sentAt = r.Int(5);
    q.attempts = static_cast<int>(r.Int(6));
    q.lastError = r.Text(7);
    return q;
}

}  // namespace

std::vector<QueuedMail> List(store::Connection& c, bool pendingOnly) {
    std::vector<QueuedMail> out;
    const std::string sql = std::string(kColumns) + (pendingOnly ? "WHERE date_envoi IS NULL " : "") + "ORDER BY id";
    c.Query(sql, {}, [&](const store::Row& r) { out.push_back(FromRow(r)); });
    return out;
}

// The order is that of queueing, not of due time, so a retried old mail goes before newer ones.
std::vector<QueuedMail> Due(store::Connection& c, std::int64_t now, int limit) {
    std::vector<QueuedMail> out;
    c.Query(
        std::string(kColumns) + "WHERE date_envoi IS NULL AND corps <> '' AND prochain_essai <= ? ORDER BY id LIMIT ?",
        {now, limit}, [&](const store::Row& r) { out.push_back(FromRow(r)); });
    return out;
}

void MarkSent(store::Connection& c, std::int64_t id, std::int64_t now) {
    c.Execute("UPDATE courriels SET date_envoi = ?, corps = '', derniere_erreur = '' WHERE id = ?", {now, id});
}

void MarkFailed(store::Connection& c, std::int64_t id, std::int64_t now, const std::string& error) {
    // 1, 2, 4 … minutes, at most an hour, between attempts.
    const auto attempts = c.QueryInt("SELECT tentatives FROM courriels WHERE id = ?", {id}).value_or(0);
    // The count is read before it is incremented: 0 gives 60 s, 1 gives 120 s, 5 gives 1920 s, and
    // 6 gives 3840 s, cut to 3600. Holding the shift at 6 keeps a large count from overflowing it.
    // No number of attempts ends the retries; the blanking of the body does.
    const std::int64_t delay = std::min<std::int64_t>(3600, 60LL << std::min<std::int64_t>(attempts, 6));
    c.Execute("UPDATE courriels SET tentatives = tentatives + 1, prochain_essai = ?, derniere_erreur = ? WHERE id = ?",
              {now + delay, error.substr(0, 500), id});
}

}  // namespace norvale::server::mail
