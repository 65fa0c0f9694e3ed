#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvale::server::notify {

struct DiscordSettings {
    // "https://…/api/webhooks/ID/TOKEN". Whoever holds it may post in the
    // channel, so it comes from the environment only and is never written to
    // a log line, an answer or the database.
    std::string webhookUrl;
    std::string caFile;  // an extra CA for the webhook's certificate; empty: the system's
    // Longest wait for Discord, counted from the moment a committed write
    // hands its message over: the write's answer waits for the outcome, and
    // must stay far inside the client's 10 s limit.
    std::chrono::milliseconds timeout{3000};
    // How often each instance looks for messages left by a lost instance
    // (see discord_queue.h).
    std::chrono::milliseconds sweepInterval{5000};
};

// What became of a message, as an answer's `notification_discord` tells it.
enum class Delivery { Sent, NotConfigured, Failed };
std::string_view DeliveryWords(Delivery delivery);

// Posts operational messages to a Discord webhook from its own thread, many
// at once, each given up once its time-out has passed. Discord being slow,
// down or refusing never reaches the caller as anything but Failed: the
// write that announced itself is committed already.
class DiscordNotifier {
public:
    // Without settings every message is NotConfigured at once.
    explicit DiscordNotifier(std::optional<DiscordSettings> settings);
    ~DiscordNotifier();
    DiscordNotifier(const DiscordNotifier&) = delete;
    DiscordNotifier& operator=(const DiscordNotifier&) = delete;

    void Start();
    // A webhook is set: messages are posted, and queued in the database first.
    bool Configured() const { return settings_.has_value() && multi_ != nullptr; }
    // Messages not delivered yet fail at once. Idempotent.
    void Stop();

    // Never blocks. `done` runs once: on the notifier's thread with the
    // outcome, or on the caller's when the message cannot even be queued
    // (not configured, stopping, too many waiting).
    void Post(std::string text, std::function<void(Delivery)> done);

    // The webhook's JSON body: the text, cut to Discord's limit, and no
    // mention that could ping anyone (a driver's comment may say "@everyone").
    static std::string Payload(std::string_view text);

    // "https://" followed by a host, without white space or control characters.
    static bool IsWebhookAddress(std::string_view url);

private:
    struct Job {
        std::string text;
        std::function<void(Delivery)> done;
        std::chrono::steady_clock::time_point deadline;
    };
    struct Transfer;

    void Loop();
    void Launch(Job job);
    void Finish(Transfer* transfer, Delivery outcome, const std::string& why);

    std::optional<DiscordSettings> settings_;
    void* multi_ = nullptr;  // CURLM*, used by the notifier's thread only (and its wakeup)
    std::mutex mutex_;
    std::deque<Job> queue_;
    bool started_ = false;
    bool stopping_ = false;
    std::vector<Transfer*> running_;
    std::thread thread_;
};

}  // namespace norvale::server::notify
