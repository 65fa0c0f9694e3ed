/*
 * Delivers queued mails over SMTP with libcurl. A repeating thread calls SendDue, which claims a
 * batch in one write, sends each mail through SendOne with no transaction open, and records each
 * outcome in a write of its own. Compose builds the message text that ReadUpload then feeds to
 * libcurl. The text SendOne returns carries the result all the way: empty means sent, anything
 * else is stored and logged as the failure.
 */
#include "cloud/server/mail/smtp_sender.h"

#include <cctype>

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

#include "cloud/server/auth/password_hasher.h"

namespace norvale::server::mail {

namespace {

std::once_flag curlInit;

std::string Base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// RFC 2047: non-ASCII header text as base64-encoded UTF-8 words, short enough
// for the 78-column line limit.
std::string EncodedWords(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // 45 bytes make exactly 60 base64 characters without padding, 72 with the markers around
        // them, within the 75 that RFC 2047 allows a word. If a two-byte letter starts at byte 44,
        // the word stops at 44 and the letter opens the next one.
        std::size_t n = std::min<std::size_t>(45, text.size() - i);
        // Never cut a UTF-8 sequence between two words.
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) --n;
        // The space after the line break marks a continued header; without it the next word would
        // be read as a new header line.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(i, n)) + "?=";
        i += n;
    }
    return out;
}

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

// Called by libcurl until it returns 0, which ends the message. With 100 bytes of data and a
// buffer of 64, the calls return 64, 36, then 0.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->data.size() - u->offset);
    u->data.copy(buffer, n, u->offset);
    u->offset += n;
    return n;
}

}  // namespace

SmtpSender::SmtpSender(store::Store& store, const Clock& clock, SmtpSettings settings)
    : store_(store), clock_(clock), settings_(std::move(settings)) {
    // libcurl's global state belongs to the process, so it is set up once however many senders are
    // built.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SmtpSender::~SmtpSender() { Stop(); }

void SmtpSender::Start() {
    rounds_.Start(std::chrono::seconds(2), RepeatingThread::First::Run, [this] {
        // A failure of the database ends this round only. Mails already claimed but not yet marked
        // wait for their lease to run out.
        try {
            SendDue();
        } catch (const std::exception& e) {
            std::cerr << "norvale-cloud: envoi des courriels : " << e.what() << std::endl;
        }
    });
}

void SmtpSender::Stop() { rounds_.Stop(); }

namespace {
// Long enough for 20 slow transfers; a sender that dies meanwhile leaves its
// mails to be sent again once it runs out.
constexpr std::int64_t kClaimLease = 600;
}  // namespace

int SmtpSender::SendDue() {
    // A look first, so an idle outbox costs no write; then the claim, which
    // another instance's sender cannot share.
    bool any = false;
    store_.Read([&](store::Connection& c) { any = !Due(c, clock_.UnixSeconds(), 1).empty(); });
    if (!any) return 0;
    std::vector<QueuedMail> due;
    // The lambdas fill and read local variables by reference, which holds because WriteAndWait
    // returns only after the write has run.
    store_.WriteAndWait([&](store::Connection& c) { due = Claim(c, clock_.UnixSeconds(), 20, kClaimLease); });
    int sent = 0;
    for (const auto& q : due) {
        const std::string failure = SendOne(q.mail);
        const auto now = clock_.UnixSeconds();
        // One write per mail, so a failure further down the batch does not undo what is recorded
        // for the mails before it.
        store_.WriteAndWait([&](store::Connection& c) {
            if (failure.empty()) {
                MarkSent(c, q.id, now);
            } else {
                MarkFailed(c, q.id, now, failure);
            }
        });
        if (failure.empty()) {
            ++sent;
        } else {
            std::cerr << "norvale-cloud: courriel " << q.id << " non envoyé : " << failure << std::endl;
        }
    }
    return sent;
}

std::string SmtpSender::Compose(const Mail& mail, const std::string& from, std::int64_t now) {
    char date[64];
    const std::time_t t = now;
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The day and month names follow the process's locale; mail needs the English ones, which the
    // default "C" locale gives. The fixed +0000 is right because the time was broken down as UTC.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::string body;
    // Dropping each CR and expanding each LF gives the same result for both kinds of line ending:
    // "a\nb" and "a\r\nb" both leave as "a\r\nb".
    for (const char c : mail.body) {
        if (c == '\n') {
            body += "\r\n";
        } else if (c != '\r') {
            body += c;
        }
    }
    return std::string("Date: ") + date + "\r\nFrom: Norvale <" + from + ">\r\nTo: <" + mail.to +
           ">\r\nSubject: " + EncodedWords(mail.subject) + "\r\nMessage-ID: <" + auth::NewToken() + "@norvale>" +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           body + "\r\n";
}

bool SmtpSender::IsLoopbackRelay(const std::string& url) {
    // The host as libcurl will connect to it, compared whole: a substring
    // test would let "smtp://127.0.0.1.example.org" or a path or user name
    // holding "://localhost" through in clear.
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    char* host = nullptr;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string h(host);
        for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // libcurl hands back an IPv6 host with its brackets.
        loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}

std::string SmtpSender::SendOne(const Mail& mail) {
    CURL* curl = curl_easy_init();
    if (!curl) return "libcurl indisponible";
    // The upload and the recipient list must outlive curl_easy_perform: libcurl keeps pointers to
    // them, whereas it copies the option strings.
    Upload upload{Compose(mail, settings_.from, clock_.UnixSeconds())};
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
    const std::string from = "<" + settings_.from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // TRY goes on in clear when the relay offers no STARTTLS; ALL fails the transfer instead.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(IsLoopbackRelay(settings_.url) ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
    if (!settings_.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // For SMTP this is what makes libcurl send a message rather than issue a plain command.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Timeouts must not rely on signals, as this runs on a thread of a larger process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? std::string{} : std::string(curl_easy_strerror(rc));
}

}  // namespace norvale::server::mail
