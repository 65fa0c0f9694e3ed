// Mail leaves through the outbox and an SMTP relay (a fake one on loopback).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "cloud/server/mail/smtp_sender.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "common/testing/fake_clock.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Just enough SMTP for libcurl: no TLS offered, every command accepted, or
// every recipient refused.
class FakeSmtpServer {
public:
    // One accepted mail. The addresses keep their angle brackets, and every line of `data` ends in
    // CRLF.
    struct Message {
        std::string from;
        std::string to;
        std::string data;
    };

    // Binds to port 0, so the system picks a free port and getsockname reads it back. The socket
    // is already listening when the constructor returns, so a client can connect at once.
    explicit FakeSmtpServer(bool refuseRecipients) : refuse_(refuseRecipients) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket and every member that Serve uses are ready.
        thread_ = std::thread([this] { Serve(); });
    }

    // Closing the socket alone would not wake a thread blocked in accept4; the shutdown does,
    // accept4 fails and Serve returns. The join also waits for a conversation still in progress.
    ~FakeSmtpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    // Needs no lock: the port is set before the thread starts and does not change afterwards.
    unsigned short Port() const { return port_; }
    int Attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

    // Returns a copy of what has arrived once there are `count` messages or 20 seconds have
    // passed. It may hold fewer, so callers check the size before indexing.
    std::vector<Message> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    // Serves one connection at a time; others wait in the listen backlog.
    void Serve() {
        for (;;) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            Converse(c);
            ::close(c);
        }
    }

    // Takes one line from `buffer` and reads from the socket only when no complete line is there.
    // What follows the line stays for the next call: "a\r\nb" yields "a" and keeps "b". On end of
    // stream or an error it returns false and an unfinished line is dropped.
    static bool ReadLine(int c, std::string& buffer, std::string& line) {
        for (;;) {
            const auto end = buffer.find("\r\n");
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            char chunk[1024];
            const auto n = ::read(c, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void Converse(int c) {
        // The `!` makes use of the result, since a cast to void alone does not silence GCC's
        // unused-result warning.
        auto say = [c](const std::string& s) { (void)!::write(c, s.data(), s.size()); };
        say("220 faux ESMTP\r\n");
        std::string buffer, line;
        Message m;
        while (ReadLine(c, buffer, line)) {
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO" || verb == "HELO") {
                // Lists no extension, so libcurl neither starts TLS nor adds a SIZE parameter
                // after the sender's address.
                say("250-faux\r\n250 OK\r\n");
            } else if (verb == "MAIL") {
                // Skips "MAIL FROM:", which is 10 characters; "RCPT TO:" below is 8.
                m.from = line.substr(10);
                say("250 OK\r\n");
            } else if (verb == "RCPT") {
                m.to = line.substr(8);
                {
                    std::lock_guard lock(mutex_);
                    // Counted before the answer, so refused recipients are included.
                    ++attempts_;
                }
                say(refuse_ ? "550 Destinataire inconnu\r\n" : "250 OK\r\n");
            } else if (verb == "DATA") {
                // The text runs up to a line holding a single dot. SMTP doubles a dot that starts
                // a body line, so a dot in the mail does not end it early, and it is kept here
                // doubled.
                say("354 Go\r\n");
                while (ReadLine(c, buffer, line) && line != ".") m.data += line + "\r\n";
                say("250 OK\r\n");
                // The client has its 250 before the message is stored, so a test has to go through
                // WaitFor rather than assume that the message is there.
                std::lock_guard lock(mutex_);
                messages_.push_back(m);
                arrived_.notify_all();
            } else if (verb == "QUIT") {
                say("221 Bye\r\n");
                return;
            } else {
                say("250 OK\r\n");
            }
        }
    }

    bool refuse_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    // Guards `messages_` and `attempts_`, which the serving thread writes and the test reads.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
    int attempts_ = 0;
};

ct::InProcessOptions WithRelay(unsigned short port) {
    ct::InProcessOptions o;
    mail::SmtpSettings smtp;
    smtp.url = "smtp://127.0.0.1:" + std::to_string(port);
    smtp.from = "cloud@norvale.example";
    o.smtp = smtp;
    return o;
}

// An administrator invites a driver with an e-mail address: one mail queued.
void InviteElise(ct::InProcessServer& server) {
    auto client = server.Client();
    const auto admin = server.AddAccount(AccountKind::Administrateur, "admin");
    const auto token = client.SignIn(admin.identifiant, admin.password);
    // On failure this returns from the helper only, hence the ASSERT_NO_FATAL_FAILURE around each
    // call.
    ASSERT_EQ(client
                  .Post("/api/admin/conducteurs",
                        Json{{"identifiant", "elise"}, {"nom_affiche", "Élise"}, {"email", "elise@exemple.fr"}}, token)
                  .status,
              200);
}

// The outbox once its first mail satisfies the condition, or after 10 s.
std::vector<mail::QueuedMail> WaitForOutbox(ct::InProcessServer& server,
                                            const std::function<bool(const mail::QueuedMail&)>& done) {
    // Refilled at each poll and returned even when the time runs out, so the caller's checks fail
    // on the last state seen.
    std::vector<mail::QueuedMail> mails;
    test_support::WaitUntil(
        [&] {
            mails = server.Mails();
            return !mails.empty() && done(mails[0]);
        },
        std::chrono::seconds(10));
    return mails;
}

std::string DecodeBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    // Writes three bytes for every four characters and turns padding into zero bytes: "QQ==" gives
    // 'A' and two zeros, which the loop below removes. Invalid input gives -1, hence an empty
    // string.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    while (!out.empty() && out.back() == '\0') out.pop_back();  // padding
    return out;
}

TEST(SmtpSender, ComposesAPlainUtf8MessageWithAnEncodedSubject) {
    const std::string message = mail::SmtpSender::Compose(
        {"elise@exemple.fr", "Norvale — activez votre compte conducteur", "Bonjour Élise,\nligne 2\n.\n"},
        "cloud@norvale.example", 1'800'000'000);
    EXPECT_NE(message.find("Date: Fri, 15 Jan 2027 08:00:00 +0000\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("From: Norvale <cloud@norvale.example>\r\nTo: <elise@exemple.fr>\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    // Line ends become CRLF, but the lone dot is left single: doubling it belongs to the SMTP
    // transfer, not to the composed message.
    EXPECT_NE(message.find("\r\n\r\nBonjour Élise,\r\nligne 2\r\n.\r\n"), std::string::npos);
    const std::string headers = message.substr(0, message.find("\r\n\r\n"));
    const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=");
    std::string subject;
    // A long subject may be split into several encoded words. Each is decoded on its own and the
    // bytes are joined in order.
    for (std::sregex_iterator it(headers.begin(), headers.end(), word), end; it != end; ++it) {
        subject += DecodeBase64((*it)[1]);
    }
    EXPECT_EQ(subject, "Norvale — activez votre compte conducteur");
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative and pass the
    // comparison.
    for (const char c : headers) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "headers stay ASCII";
}

TEST(SmtpOutbox, AnInvitationLeavesThroughTheRelayAndItsBodyIsBlanked) {
    // Declared before the server, so it is destroyed after it and is still there for any mail the
    // server sends.
    FakeSmtpServer relay(false);
    FakeClock clock;
    auto options = WithRelay(relay.Port());
    options.clock = &clock;
    ct::InProcessServer server(options);
    ASSERT_NO_FATAL_FAILURE(InviteElise(server));
    const auto messages = relay.WaitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].from, "<cloud@norvale.example>");
    EXPECT_EQ(messages[0].to, "<elise@exemple.fr>");
    // The line end right after the 64 digits shows that the link reaches the reader unbroken.
    EXPECT_TRUE(std::regex_search(messages[0].data, std::regex("/activation\\?jeton=[0-9a-f]{64}\r\n")));

    // Marked sent, with the single-use link gone from the database.
    const auto mails = WaitForOutbox(server, [](const mail::QueuedMail& m) { return m.sentAt.has_value(); });
    // The relay has the message before the server records it as sent, which is why the outbox is
    // polled as well.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].sentAt.has_value());
    EXPECT_EQ(mails[0].mail.body, "");
}

TEST(SmtpOutbox, ARefusedMailStaysQueuedForALaterAttempt) {
    FakeSmtpServer relay(true);
    ct::InProcessServer server(WithRelay(relay.Port()));
    ASSERT_NO_FATAL_FAILURE(InviteElise(server));
    // Waits for the first recorded attempt; before that, an unsent mail would prove nothing about
    // the refusal.
    const auto mails = WaitForOutbox(server, [](const mail::QueuedMail& m) { return m.attempts > 0; });
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].attempts, 1);
    EXPECT_FALSE(mails[0].sentAt.has_value());
    EXPECT_FALSE(mails[0].lastError.empty());
    EXPECT_NE(mails[0].mail.body.find("/activation?jeton="), std::string::npos) << "kept for the next attempt";
    EXPECT_EQ(relay.Attempts(), 1) << "the next attempt waits a minute";
}

}  // namespace
}  // namespace norvale::server
