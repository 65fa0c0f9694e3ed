/*
 * Posts messages to a webhook from one thread that drives many transfers through a libcurl multi
 * handle. Post puts a job in the queue and wakes Loop, which takes jobs out, starts them with
 * Launch and ends them with Finish, where the caller's callback gets the outcome. The mutex guards
 * the queue and the start and stop flags; the running transfers need no lock because only the
 * notifier's thread touches them. Callbacks run with the mutex released, so they may call Post
 * again.
 */
#include "cloud/server/notify/discord_notifier.h"

#include <curl/curl.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

namespace norvale::server::notify {

namespace {

std::once_flag curlInit;

// Transfers under way at once; more wait in the queue (still bounded by their
// deadline), and beyond kMaxQueued a message fails at once.
constexpr std::size_t kMaxRunning = 32;
constexpr std::size_t kMaxQueued = 512;
// Discord refuses a content over 2000 characters; bytes are never fewer.
constexpr std::size_t kMaxContentBytes = 1900;

// Claiming every byte tells libcurl the answer was consumed; a smaller count would abort the
// transfer. Without a write function the answer would go to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// An exception leaving a callback on the notifier's thread would end the process, so it is logged
// here instead.
void Complete(const std::function<void(Delivery)>& done, Delivery outcome) {
    if (!done) return;
    try {
        done(outcome);
    } catch (const std::exception& e) {
        std::cerr << "norvale-cloud: notification Discord : " << e.what() << std::endl;
    }
}

}  // namespace

std::string_view DeliveryWords(Delivery delivery) {
    switch (delivery) {
        case Delivery::Sent:
            return "envoyée";
        case Delivery::NotConfigured:
            return "non configurée";
        case Delivery::Failed:
            break;
    }
    // Reached by Failed, and by a value outside the enumeration.
    return "échec de l’envoi";
}

// Made by Launch and deleted by Finish. libcurl keeps pointers to the body and the headers, so
// both must stay in place until the handle is gone.
struct DiscordNotifier::Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::function<void(Delivery)> done;
};

DiscordNotifier::DiscordNotifier(std::optional<DiscordSettings> settings) : settings_(std::move(settings)) {
    if (!settings_) return;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // If this returns null, Post answers NotConfigured just as it does without settings.
    multi_ = curl_multi_init();
}

DiscordNotifier::~DiscordNotifier() {
    // The thread must have ended before the multi handle it uses is released.
    Stop();
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Messages posted before the start wait in the queue with their deadline already running. Once
// Stop has been called, a start has no effect.
void DiscordNotifier::Start() {
    if (!multi_) return;
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    thread_ = std::thread([this] { Loop(); });
}

// With a running thread, Loop fails what is left before it ends; without one, the queue is emptied
// here. A callback on the notifier's thread must not call this, since a thread cannot join itself.
void DiscordNotifier::Stop() {
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (!thread_.joinable()) left.swap(queue_);
    }
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (thread_.joinable()) thread_.join();
    for (auto& job : left) Complete(job.done, Delivery::Failed);
}

void DiscordNotifier::Post(std::string text, std::function<void(Delivery)> done) {
    if (!settings_ || !multi_) {
        Complete(done, Delivery::NotConfigured);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The flag is read under the lock Stop sets it under, so no message can enter the queue
        // after Loop has emptied it for the last time.
        if (!stopping_ && queue_.size() < kMaxQueued) {
            queue_.push_back({std::move(text), std::move(done), std::chrono::steady_clock::now() + settings_->timeout});
            // A moved-from std::function has no specified state; clearing it makes the test below
            // mean "not queued".
            done = nullptr;
        }
    }
    if (done) {
        std::cerr << "norvale-cloud: notification Discord non envoyée : file d’attente pleine" << std::endl;
        Complete(done, Delivery::Failed);
        return;
    }
    // The one call on a multi handle that libcurl allows from another thread while the handle is
    // in use.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// A text of 2500 ASCII characters becomes its first 1900 and an ellipsis, 1901 characters in all.
// If a four-byte character starts at byte 1898, the cut moves back from 1900 to 1898 and drops it
// whole.
std::string DiscordNotifier::Payload(std::string_view text) {
    std::string content(text);
    if (content.size() > kMaxContentBytes) {
        std::size_t cut = kMaxContentBytes;
        // Never cut a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
        content.resize(cut);
        content += "…";
    }
    nlohmann::ordered_json body{{"content", content},
                                {"allowed_mentions", nlohmann::ordered_json{{"parse", nlohmann::json::array()}}}};
    // Invalid UTF-8 is replaced rather than making dump throw, so a damaged text is still posted.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool DiscordNotifier::IsWebhookAddress(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme) || url.size() == scheme.size() || url.size() > 2048) return false;
    const char host = url[scheme.size()];
    if (host == '/' || host == ':' || host == '@') return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

void DiscordNotifier::Launch(Job job) {
    auto* t = new Transfer;
    t->done = std::move(job.done);
    t->body = Payload(job.text);
    // The wait in the queue counts: with a timeout of 3000 ms and 400 ms spent waiting, the
    // transfer gets 2600.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - std::chrono::steady_clock::now());
    t->easy = curl_easy_init();
    if (!t->easy) {
        Finish(t, Delivery::Failed, "libcurl indisponible");
        return;
    }
    t->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, settings_->webhookUrl.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed; its 3xx status then makes Loop report a failure.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings_->caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings_->caFile.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "norvale-cloud");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The deadline may pass between Loop's check and this line, and libcurl reads 0 as no limit at
    // all.
    const long ms = std::max<long>(1, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    // Lets Loop find the transfer again from the handle libcurl reports as done.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
    running_.push_back(t);
}

// The single end of a transfer. The handle leaves the multi handle before it is cleaned up, and
// the headers are freed once nothing refers to them.
void DiscordNotifier::Finish(Transfer* t, Delivery outcome, const std::string& why) {
    if (t->easy) {
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
        curl_easy_cleanup(t->easy);
    }
    curl_slist_free_all(t->headers);
    // Finds nothing when Launch failed before adding the transfer, which is harmless.
    running_.erase(std::remove(running_.begin(), running_.end(), t), running_.end());
    // The reason names the failure only: the address, which holds the
    // webhook's secret, never reaches the log.
    if (outcome == Delivery::Failed)
        std::cerr << "norvale-cloud: notification Discord non envoyée : " << why << std::endl;
    // Keeps the transfer alive while its callback runs, then deletes it.
    const std::unique_ptr<Transfer> owned(t);
    Complete(t->done, outcome);
}

void DiscordNotifier::Loop() {
    auto* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::vector<Job> ready;
        std::vector<Job> expired;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = queue_.begin(); it != queue_.end();) {
                // Expiry is tested before room, so a late message is failed even while every slot
                // is taken.
                if (it->deadline <= now) {
                    expired.push_back(std::move(*it));
                    // Counts the jobs picked in this pass too: with 30 running, two more are taken
                    // and the rest stay in order.
                    it = queue_.erase(it);
                } else if (running_.size() + ready.size() < kMaxRunning) {
                    ready.push_back(std::move(*it));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& job : expired) {
            std::cerr << "norvale-cloud: notification Discord non envoyée : délai dépassé en file d’attente"
                      << std::endl;
            Complete(job.done, Delivery::Failed);
        }
        for (auto& job : ready) Launch(std::move(job));

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
            // Finish removes the handle, which invalidates the message libcurl returned, so the
            // result is copied out first.
            const CURLcode rc = m->data.result;
            long status = 0;
            curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (rc != CURLE_OK) {
                Finish(t, Delivery::Failed, curl_easy_strerror(rc));
            } else if (status < 200 || status > 299) {
                Finish(t, Delivery::Failed, "HTTP " + std::to_string(status));
            } else {
                Finish(t, Delivery::Sent, {});
            }
        }
        // Woken by a new message or by Stop; the short limit also lets
        // waiting messages be checked against their deadline.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    while (!running_.empty()) Finish(running_.back(), Delivery::Failed, "arrêt du serveur");
    std::deque<Job> left;
    {
        // The stop flag is already set, so nothing can be added after this swap.
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (auto& job : left) Complete(job.done, Delivery::Failed);
}

}  // namespace norvale::server::notify
