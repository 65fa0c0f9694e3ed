/*
 * Issues, checks and uses up the links by which account holders choose a password. The token
 * itself goes into the mail, while the link row and the queued mail carry its digest; a token
 * coming back is digested again to find its row. Using a link goes through the same check as
 * merely looking at it, then changes the account, its links, its mails and its sessions on one
 * connection.
 */
#include "cloud/server/domains/accounts/account_links.h"

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/mail/outbox.h"
#include "common/protocol.h"

namespace norvale::server::accounts {

namespace {

// The links of one account, for the mails that carry them.
constexpr std::string_view kAccountLinkDigests = "SELECT jeton_empreinte FROM liens_compte WHERE compte_id = ?";

// These words are stored in liens_compte.objet, where a CHECK constraint lists them and
// FindUsableLink compares against them, so a change here must be made in those places too.
std::string_view PurposeName(LinkPurpose p) { return p == LinkPurpose::Activation ? "activation" : "recuperation"; }

mail::Mail LinkMail(const Context& ctx, const Account& a, LinkPurpose purpose, const std::string& token,
                    std::chrono::seconds lifetime) {
    const std::string link = ctx.settings.publicOrigin + "/activation?jeton=" + token;
    // Integer division drops a part hour: 172800 seconds reads as 48, 5400 seconds as 1.
    const auto hours = std::to_string(lifetime.count() / 3600);
    const std::string space = a.role == auth::Role::Conducteur ? "conducteur" : "administrateur";
    mail::Mail m;
    m.to = a.email;
    if (purpose == LinkPurpose::Activation) {
        m.subject = "Norvale — activez votre compte " + space;
        m.body = "Bonjour " + a.nomAffiche + ",\n\nUn compte Norvale " + space +
                 " a été créé pour vous avec l’identifiant « " + a.identifiant +
                 " ».\n\nChoisissez votre mot de passe en ouvrant ce lien (valable " + hours +
                 " heures, une seule fois) :\n" + link +
                 "\n\nSi vous n’attendiez pas ce message, ignorez-le.\n\n— Norvale\n";
    } else {
        m.subject = "Norvale — nouveau mot de passe";
        m.body = "Bonjour " + a.nomAffiche + ",\n\nUn nouveau mot de passe a été demandé pour le compte « " +
                 a.identifiant + " ».\n\nChoisissez-le en ouvrant ce lien (valable " + hours +
                 " heures, une seule fois) :\n" + link +
                 "\n\nVotre mot de passe actuel reste valable tant que vous n’utilisez pas ce lien.\n\n— Norvale\n";
    }
    return m;
}

}  // namespace

void SendLink(store::Connection& c, const Context& ctx, const Account& account, LinkPurpose purpose) {
    // Refused before DropLinks runs, so a failed request leaves the earlier links alone.
    if (account.email.empty()) throw http::Refusal(409, "Aucune adresse email enregistrée pour ce compte.");
    const auto now = ctx.Now();
    const auto lifetime =
        purpose == LinkPurpose::Activation ? ctx.settings.invitationLifetime : ctx.settings.recoveryLifetime;
    // Goes before the insert, since it deletes unused links without telling them apart and would
    // take the new one as well.
    DropLinks(c, account.id);
    const std::string token = auth::NewToken();
    c.Execute(
        "INSERT INTO liens_compte (jeton_empreinte, compte_id, objet, date_creation, date_expiration)"
        " VALUES (?, ?, ?, ?, ?)",
        {auth::TokenDigest(token), account.id, PurposeName(purpose), now, now + lifetime.count()});
    // The digest and expiry match those of the link row, so the digests selected by
    // kAccountLinkDigests can lead back to this mail when it has to be blanked.
    mail::Queue(c, LinkMail(ctx, account, purpose, token, lifetime), now, auth::TokenDigest(token),
                now + lifetime.count());
}

std::optional<LinkTarget> FindUsableLink(store::Connection& c, std::string_view token, std::int64_t now) {
    if (!protocol::IsSessionToken(token)) return std::nullopt;  // link tokens share the form
    // Stays empty unless a row matches, and the UNIQUE digest allows one at most. The expiry
    // second is already too late: with date_expiration 1000 the link opens at 999 but not at 1000.
    std::optional<LinkTarget> out;
    // An activation link serves an invited account only; a recovery link an
    // active one only (a suspension must not be undone by an old link).
    c.Query(
        "SELECT l.compte_id, l.objet, a.identifiant, a.nom_affiche FROM liens_compte l"
        " JOIN comptes a ON a.id = l.compte_id"
        " WHERE l.jeton_empreinte = ? AND l.date_utilisation IS NULL AND l.date_expiration > ?"
        " AND ((l.objet = 'activation' AND a.invitation_en_attente = 1)"
        "   OR (l.objet = 'recuperation' AND a.invitation_en_attente = 0 AND a.actif = 1))",
        {auth::TokenDigest(token), now}, [&](const store::Row& r) {
            out = LinkTarget{r.Int(0), r.Text(1) == "activation" ? LinkPurpose::Activation : LinkPurpose::Recuperation,
                             r.Text(2), r.Text(3)};
        });
    return out;
}

std::optional<LinkTarget> UseLink(store::Connection& c, std::string_view token, const std::string& passwordHash,
                                  std::int64_t now) {
    // Looked up again inside the write, so the second of two uses of one link finds
    // date_utilisation set and changes nothing.
    auto target = FindUsableLink(c, token, now);
    if (!target) return std::nullopt;
    // A recovery link was matched on an active account, so setting actif changes something for an
    // invited account alone. Holding the mailed token is what shows that the address is the
    // holder's.
    c.Execute(
        "UPDATE comptes SET mot_de_passe = ?, actif = 1, invitation_en_attente = 0, email_verifie = 1 WHERE id = ?",
        {passwordHash, target->accountId});
    mail::BlankLinkMails(c, kAccountLinkDigests, target->accountId);
    // Covers the account's other unused links too, so none of them can replace the password just
    // chosen.
    c.Execute("UPDATE liens_compte SET date_utilisation = ? WHERE compte_id = ? AND date_utilisation IS NULL",
              {now, target->accountId});
    auth::Sessions::CloseAll(c, target->accountId);
    return target;
}

void DropLinks(store::Connection& c, std::int64_t accountId) {
    // The mails are found through the digests in liens_compte, so they must be blanked before the
    // rows are deleted.
    mail::BlankLinkMails(c, kAccountLinkDigests, accountId);
    c.Execute("DELETE FROM liens_compte WHERE compte_id = ? AND date_utilisation IS NULL", {accountId});
}

}  // namespace norvale::server::accounts
