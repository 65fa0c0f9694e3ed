#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/server/notify/discord_notifier.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"
#include "common/clock.h"
#include "common/repeating_thread.h"

namespace norvale::server::notify {

// Track "discord": the messages on their way to the webhook, one row each,
// written in the same transaction as the change they announce. The instance
// that commits a message holds it (a lease) and posts it at once; a message
// whose lease ran out (its instance died before the post ended) is claimed
// by whichever instance looks first, under a row lock, and posted once.
void AddDiscordQueueSchema(store::Schema& schema);

// How long a claimed message is its instance's alone.
inline constexpr std::int64_t kDiscordLeaseSeconds = 600;
// Posts of one message at most (its first and two after a lost instance).
inline constexpr int kDiscordAttempts = 3;

// Inside the announcing write: the message, held by this instance. Its id.
std::int64_t QueueDiscord(store::Connection& c, const std::string& text, std::int64_t now);

struct QueuedDiscord {
    std::int64_t id = 0;
    std::string text;
};
// Inside a write: messages nobody holds any more, now held by the caller.
std::vector<QueuedDiscord> ClaimDiscord(store::Connection& c, std::int64_t now, int limit);
// What became of a post: a message is posted once, sent or not.
void MarkDiscord(store::Connection& c, std::int64_t id, Delivery delivery, std::int64_t now);
// Forgets messages done more than `keep` seconds ago.
std::int64_t CleanUpDiscordQueue(store::Connection& c, std::int64_t now, std::int64_t keep);

// Every `interval`, claims the messages left by a lost instance and posts them.
class DiscordQueueSweeper {
public:
    DiscordQueueSweeper(store::Store& store, const Clock& clock, DiscordNotifier& notifier,
                        std::chrono::milliseconds interval);
    ~DiscordQueueSweeper();
    DiscordQueueSweeper(const DiscordQueueSweeper&) = delete;
    DiscordQueueSweeper& operator=(const DiscordQueueSweeper&) = delete;

    void Start();
    void Stop();

private:
    void Round();

    store::Store& store_;
    const Clock& clock_;
    DiscordNotifier& notifier_;
    std::chrono::milliseconds interval_;
    RepeatingThread rounds_;  // last: stopped before the members its rounds use go
};

// The outcome of a post, recorded on its row; best effort (a record lost to
// a stop leaves the message to another instance once its lease runs out).
void RecordDelivery(store::Store& store, const Clock& clock, std::int64_t id, Delivery delivery);

}  // namespace norvale::server::notify
