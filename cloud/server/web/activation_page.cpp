/*
 * Serves the small web form on which the holder of a single-use link chooses a password. A GET
 * takes the token from the query, looks its link up and answers with the form or a 404 page. The
 * form posts the token back beside two entries of the password; the POST checks link and password,
 * hashes the password and uses the link up in one store write. The pages built here all go through
 * Page, which adds the protective headers, and the token and identifier pass through HtmlEscape on
 * their way into the markup.
 */
#include "cloud/server/web/activation_page.h"

#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_links.h"

namespace norvale::server::web {

namespace {

using accounts::LinkPurpose;
using accounts::LinkTarget;

constexpr std::string_view kStyle = R"css(
body{margin:0;background:#071b30;color:#e8eef5;font-family:"Segoe UI",system-ui,sans-serif}
main{max-width:440px;margin:8vh auto;padding:28px 32px;background:#0d2a45;border-radius:12px}
h1{margin:0 0 4px;font-size:15px;letter-spacing:.12em;color:#f5c542}
h2{margin:0 0 18px;font-size:24px;font-weight:600}
label{display:block;margin:14px 0 6px;font-size:14px}
input{box-sizing:border-box;width:100%;min-height:38px;padding:6px 10px;border:1px solid #34536a;border-radius:6px;
background:#071c30;color:#e8eef5;font-size:15px}
button{margin-top:20px;width:100%;min-height:40px;border:0;border-radius:6px;background:#075f93;color:#fff;
font-size:15px;font-weight:600;cursor:pointer}
.erreur{color:#ff8a8a}.note{color:#9fb3c8;font-size:13px}
)css";

// The heading is escaped here, but content goes in as finished markup, so a caller must escape the
// values it puts there.
http::Response Page(int status, std::string_view heading, const std::string& content) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"robots\" content=\"noindex\"><title>Norvale — ";
    html += HtmlEscape(heading);
    html += "</title><style>";
    // The style sheet is added unescaped because browsers do not decode character references
    // inside a style element: the quotes around "Segoe UI" would turn into literal text and spoil
    // the rule.
    html += kStyle;
    html += "</style></head><body><main><h1>NORVALE</h1><h2>";
    html += HtmlEscape(heading);
    html += "</h2>";
    html += content;
    html += "</main></body></html>\n";
    auto response = http::Response::Html(status, std::move(html));
    // The page carries a single-use token: it must not leak through a
    // referrer, a frame or a cache, and it runs no script at all.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                  "frame-ancestors 'none'; base-uri 'none'");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // Says the same as frame-ancestors, for browsers that do not apply that directive.
    response.headers.emplace_back("X-Frame-Options", "DENY");
    return response;
}

std::string_view Heading(const LinkTarget& t) {
    return t.purpose == LinkPurpose::Activation ? "Activez votre compte" : "Nouveau mot de passe";
}

// Serves both the first display (200, empty error) and a refused attempt (400 with a message). The
// token goes back into the hidden field so that the next post still names the link; the password
// fields start empty again.
http::Response Form(int status, const LinkTarget& t, const std::string& token, std::string_view error) {
    std::string content = "<p>Identifiant : <strong>" + HtmlEscape(t.identifiant) + "</strong></p>";
    if (!error.empty()) content += "<p class=\"erreur\" role=\"alert\">" + HtmlEscape(error) + "</p>";
    content +=
        "<form method=\"post\" action=\"/activation\">"
        "<input type=\"hidden\" name=\"jeton\" value=\"" +
        HtmlEscape(token) +
        "\">"
        "<label for=\"mot_de_passe\">Nouveau mot de passe (8 à 128 caractères)</label>"
        "<input id=\"mot_de_passe\" name=\"mot_de_passe\" type=\"password\" minlength=\"8\" maxlength=\"128\" "
        "required autocomplete=\"new-password\">"
        "<label for=\"confirmation\">Confirmez le mot de passe</label>"
        "<input id=\"confirmation\" name=\"confirmation\" type=\"password\" minlength=\"8\" maxlength=\"128\" "
        "required autocomplete=\"new-password\">"
        "<button type=\"submit\">Enregistrer mon mot de passe</button></form>"
        "<p class=\"note\">Ce lien ne sert qu’une fois. Le mot de passe n’est connu que de vous.</p>";
    return Page(status, Heading(t), content);
}

// Gives the same answer whichever condition failed, so the response does not tell an unknown token
// from a spent one.
http::Response Invalid() {
    return Page(404, "Lien non valide",
                "<p>Ce lien n’est plus valide : il a déjà servi, il a expiré ou le compte a changé.</p>"
                "<p class=\"note\">Demandez un nouveau lien à l’administration de votre compagnie.</p>");
}

http::Response Done(const LinkTarget& t) {
    return Page(200, "Mot de passe enregistré",
                "<p>Votre mot de passe est enregistré. Connectez-vous dans Norvale avec l’identifiant <strong>" +
                    HtmlEscape(t.identifiant) + "</strong>.</p>");
}

// Only a look at the link: nothing is reserved, and the link can still be used up elsewhere before
// Submit writes. The callback fills target by reference, which relies on Read running it before
// returning.
std::optional<LinkTarget> Usable(Context& ctx, const std::string& token) {
    std::optional<LinkTarget> target;
    ctx.store.Read([&](store::Connection& c) { target = accounts::FindUsableLink(c, token, ctx.Now()); });
    return target;
}

// Displaying the form does not use the link up, so the page can be opened or reloaded before the
// password is sent. A missing token goes through the same lookup as an empty one.
http::Response Show(Context& ctx, const http::Request& q) {
    const std::string token = q.QueryParam("jeton").value_or("");
    const auto target = Usable(ctx, token);
    return target ? Form(200, *target, token, "") : Invalid();
}

// The link is checked first because a refused password shows the form again, which needs the
// target. Hashing comes after the checks, so its cost is spent only on a post that passed them.
// Each refusal replies and returns, which keeps a request from being answered twice.
void Submit(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const std::string token = http::FormValue(q.body, "jeton").value_or("");
    const std::string password = http::FormValue(q.body, "mot_de_passe").value_or("");
    const std::string confirmation = http::FormValue(q.body, "confirmation").value_or("");
    const auto target = Usable(ctx, token);
    if (!target) {
        reply(Invalid());
        return;
    }
    // Checked here as well as in the form, since a post need not come from a browser that honours
    // minlength and maxlength. UseLink has not run yet, so the same link works for another try.
    if (!IsAcceptablePassword(password) || HasControlCharacters(password)) {
        reply(Form(400, *target, token, "Le mot de passe doit compter de 8 à 128 caractères."));
        return;
    }
    if (password != confirmation) {
        reply(Form(400, *target, token, "Les deux mots de passe ne correspondent pas."));
        return;
    }
    // Token, password and reply are captured by copy, so the task does not depend on this
    // function's locals or on the request. ctx is held by reference and must outlive the task.
    ctx.Hashing(reply, [&ctx, reply, token, password] {
        // The hash is computed before the commit starts, which keeps the slow work out of the
        // write.
        const std::string hash = ctx.hasher.Hash(password);
        ctx.CommitResponse(reply, [&ctx, token, hash](store::Connection& c) {
            // Used up in the same write that checks it: a link serves once even
            // when its form is posted twice at the same moment.
            const auto used = accounts::UseLink(c, token, hash, ctx.Now());
            // Nothing from UseLink means that the link stopped being usable after the earlier
            // check; of two simultaneous posts, the later one gets the 404 page.
            return used ? Done(*used) : Invalid();
        });
    });
}

}  // namespace

// Reads each source character once, so an ampersand it has just written is not escaped again:
// "a<b" becomes "a&lt;b", and an input of "&lt;" becomes "&amp;lt;". Quotes are covered too, which
// lets the result stand inside a quoted attribute. Other bytes are copied, so UTF-8 is unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Both handlers keep a reference to ctx, which must therefore outlive the router. Show returns its
// response and is wrapped by SyncResponse; Submit receives the reply itself because it answers
// from inside later steps.
void RegisterActivationPage(http::Router& router, Context& ctx) {
    router.Get("/activation", http::SyncResponse([&ctx](const http::Request& q) { return Show(ctx, q); }))
        .Post("/activation", [&ctx](const http::Request& q, const http::Reply& r) { Submit(ctx, q, r); });
}

}  // namespace norvale::server::web
