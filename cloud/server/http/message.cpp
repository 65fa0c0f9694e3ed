/*
 * Builds responses, delivers each one at most once, and decodes form-encoded text. Reply wraps a
 * send function in a State shared by its copies, whose atomic flag decides which call sends. When
 * the last copy goes away unanswered, the destructor of State sends a 500 itself. Exceptions
 * become responses in ResponseFor, which Reply::Fail uses. Query parameters go through FormValue,
 * which relies on FormDecode.
 */
#include "cloud/server/http/message.h"

#include <atomic>
#include <iostream>

#include "common/protocol.h"
#include "common/utf8.h"

namespace norvale::server::http {

std::string Request::Bearer() const {
    constexpr std::string_view prefix = protocol::kBearerPrefix;
    // The match is case-sensitive, and a header holding nothing after the prefix also yields an
    // empty token.
    if (authorization.size() <= prefix.size() || authorization.compare(0, prefix.size(), prefix) != 0) return {};
    return authorization.substr(prefix.size());
}

std::optional<std::string> Request::QueryParam(std::string_view name) const { return FormValue(query, name); }

Response Response::Json(int status, const http::Json& body) {
    Response r;
    r.status = status;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would throw
    // while the answer is being built.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Response Response::Error(int status, std::string_view erreur) {
    // 250 UTF-16 units is what the client shows; cut on a code point boundary.
    std::u32string text = DecodeUtf8(erreur);
    std::size_t units = 0;
    std::size_t keep = 0;
    for (; keep < text.size(); ++keep) {
        // Code points above U+FFFF take two UTF-16 units: after 249 plain letters an emoji would
        // make 251, so it is dropped whole and 249 are kept.
        units += text[keep] > 0xFFFF ? 2 : 1;
        if (units > 250) break;
    }
    text.resize(keep);
    return Json(status, http::Json{{"erreur", EncodeUtf8(text)}});
}

Response Response::Html(int status, std::string html) {
    Response r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(html);
    return r;
}

// Owned jointly by the copies of a Reply, so its destructor runs once none of them can answer any
// more.
struct Reply::State {
    std::function<void(Response)> send;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.exchange(true) && send) {
            try {
                send(Response::Error(500, "Erreur interne du serveur."));
            } catch (...) {
                // Destructors must not throw; the connection times out instead.
            }
        }
    }
};

Reply::Reply(std::function<void(Response)> send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void Reply::operator()(Response response) const {
    // The exchange lets one caller through even when two threads answer together. The flag is set
    // before sending, so a send that throws is not tried again.
    if (state_->answered.exchange(true)) return;
    state_->send(std::move(response));
}

void Reply::Fail(const std::exception_ptr& failure) const { (*this)(ResponseFor(failure)); }

// Rethrows to recover the exception's type, so `failure` must not be null. Refusal derives from
// std::exception and has to be caught first, or it would end as a 500. Details of other exceptions
// go to the error stream only.
Response ResponseFor(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Refusal& r) {
        return Response::Error(r.Status(), r.Erreur());
    } catch (const std::exception& e) {
        std::cerr << "norvale-cloud: erreur interne : " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "norvale-cloud: erreur interne inconnue" << std::endl;
    }
    return Response::Error(500, "Erreur interne du serveur.");
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" stays part of its value. The first match wins;
// "a" without "=" gives an empty string, unlike an absent name.
std::optional<std::string> FormValue(std::string_view form, std::string_view name) {
    while (!form.empty()) {
        const auto amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string key = FormDecode(pair.substr(0, eq));
        if (key == name) return eq == std::string_view::npos ? std::string{} : FormDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace norvale::server::http
