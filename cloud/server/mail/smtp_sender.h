#pragma once

#include <string>

#include "cloud/server/mail/outbox.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"
#include "common/repeating_thread.h"

namespace norvale::server::mail {

struct SmtpSettings {
    // "smtps://host:465" (TLS from the start) or "smtp://host:587" (STARTTLS,
    // required, except towards the loopback address where a local relay may
    // speak plain SMTP).
    std::string url;
    std::string user;      // empty: no authentication
    std::string password;  // from the environment only, never the command line
    std::string from;      // sender address
    std::string caFile;    // extra CA for the relay's certificate; empty: the system's
};

// Sends the outbox through an SMTP relay with libcurl: one pass every couple
// of seconds on its own thread, each mail marked sent (its body blanked) or
// rescheduled with a growing delay after a failure.
class SmtpSender {
public:
    SmtpSender(store::Store& store, const Clock& clock, SmtpSettings settings);
    ~SmtpSender();
    SmtpSender(const SmtpSender&) = delete;
    SmtpSender& operator=(const SmtpSender&) = delete;

    void Start();
    void Stop();
    // One pass over the mails that are due; returns how many left.
    int SendDue();

    // The message as it goes on the wire (headers, blank line, CRLF body).
    // Whether `url`'s host is this machine (127.0.0.1, localhost, ::1), the
    // one relay that may be reached without TLS.
    static bool IsLoopbackRelay(const std::string& url);
    static std::string Compose(const Mail& mail, const std::string& from, std::int64_t now);

private:
    // Empty on success, else the failure's text.
    std::string SendOne(const Mail& mail);

    store::Store& store_;
    const Clock& clock_;
    SmtpSettings settings_;
    RepeatingThread rounds_;  // last: stopped before the members its rounds use go
};

}  // namespace norvale::server::mail
