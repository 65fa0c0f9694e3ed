// Rules of the operations domains that need no server: logbook alerts, the
// shape of what goes to Discord, the access log's lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/server/domains/logbook/logbook_records.h"
#include "cloud/server/notify/discord_notifier.h"
#include "cloud/server/ops/access_log.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

// Both targets are inclusive: a counter of 50000 against 50000 is due and 49999.9 is not, and a
// date is due from its own day on. The day is passed in as text, so the results do not depend on
// when the test runs.
TEST(LogbookAlerts, DueWhenTheCounterOrTheDayReachesTheTarget) {
    using logbook::DueItem;
    const std::string today = "2026-06-15";
    struct Case {
        const char* name;
        // The item's second and third values are the target counter and the target date. Either
        // may be absent and then never makes the item due, while a target of 0.0 is a real one
        // that 12.5 passes.
        std::optional<DueItem> due;
        double counter;
        const char* alerte;
    } cases[] = {
        {"no due item", std::nullopt, 50000, "Aucune échéance enregistrée."},
        {"km ahead", DueItem{1, 50000.0, std::nullopt, "", 1, 0}, 49999.9, "Échéance non atteinte."},
        {"km reached exactly", DueItem{1, 50000.0, std::nullopt, "", 1, 0}, 50000,
         "Entretien à faire : kilométrage cible atteint."},
        {"km passed", DueItem{1, 0.0, std::nullopt, "", 1, 0}, 12.5, "Entretien à faire : kilométrage cible atteint."},
        {"date tomorrow", DueItem{1, std::nullopt, "2026-06-16", "", 1, 0}, 0, "Échéance non atteinte."},
        {"date today", DueItem{1, std::nullopt, "2026-06-15", "", 1, 0}, 0, "Entretien à faire : date cible atteinte."},
        {"date of last year", DueItem{1, std::nullopt, "2025-12-31", "", 1, 0}, 0,
         "Entretien à faire : date cible atteinte."},
        {"km ahead, date passed", DueItem{1, 90000.0, "2026-01-01", "", 1, 0}, 100,
         "Entretien à faire : date cible atteinte."},
        {"both passed", DueItem{1, 100.0, "2026-01-01", "", 1, 0}, 100,
         "Entretien à faire : kilométrage et date cibles atteints."},
        {"neither", DueItem{1, 100.0, "2027-01-01", "", 1, 0}, 99, "Échéance non atteinte."},
    };
    for (const auto& c : cases) EXPECT_EQ(logbook::AlertText(c.due, c.counter, today), c.alerte) << c.name;
}

// The payload is parsed back before it is compared, so the test does not depend on how the JSON is
// escaped. The text keeps its "@everyone"; the empty "parse" list is what tells Discord to turn no
// mention into a ping.
TEST(DiscordPayload, CarriesTheTextAndPingsNobody) {
    const auto payload = nlohmann::json::parse(notify::DiscordNotifier::Payload("Bus 104 : @everyone « Porte »"));
    EXPECT_EQ(payload["content"], "Bus 104 : @everyone « Porte »");
    EXPECT_EQ(payload["allowed_mentions"]["parse"], nlohmann::json::array());

    // Discord refuses a content over 2000 characters: a long text is cut on a
    // character boundary and says so.
    std::string longText;
    // Each "é" is two bytes in UTF-8, so this is 3000 bytes but only 1500 characters. It is cut
    // all the same, because the bound checked below is in bytes.
    for (int i = 0; i < 1500; ++i) longText += "é";
    const auto cut = nlohmann::json::parse(notify::DiscordNotifier::Payload(longText))["content"].get<std::string>();
    // At most 1900 bytes of text plus the three of the ellipsis, so 1903 in all.
    EXPECT_LE(cut.size(), 1900u + std::string("…").size());
    // A cut between the two bytes of an "é" would leave half a character before the ellipsis and
    // fail here.
    EXPECT_TRUE(cut.ends_with("é…")) << cut.substr(cut.size() - 10);
}

// The scheme must be in lower case and a host must follow it. A port and a host other than
// Discord's are accepted; a space or a line break anywhere refuses the address.
TEST(DiscordPayload, WebhookAddressesAreHttpsOnly) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://discord.com/api/webhooks/1/abc", true},
        {"https://127.0.0.1:8443/api/webhooks/1/abc", true},
        {"http://discord.com/api/webhooks/1/abc", false},
        {"HTTPS://discord.com/x", false},
        {"https://", false},
        {"https:///chemin", false},
        {"https://discord.com/api/webhooks/1/a b", false},
        {"https://discord.com/api/webhooks/1/abc\n", false},
        {"ftp://discord.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(notify::DiscordNotifier::IsWebhookAddress(c.url), c.ok) << c.url;
}

TEST(DiscordPayload, AnUnconfiguredNotifierAnswersAtOnce) {
    notify::DiscordNotifier none(std::nullopt);
    std::optional<notify::Delivery> got;
    // The callback writes to a local that is read on the next line without waiting, so it has to
    // run before Post returns. Had it not run, the empty optional would equal no delivery.
    none.Post("texte", [&](notify::Delivery d) { got = d; });
    EXPECT_EQ(got, notify::Delivery::NotConfigured);
    EXPECT_EQ(notify::DeliveryWords(notify::Delivery::Sent), "envoyée");
    EXPECT_EQ(notify::DeliveryWords(notify::Delivery::NotConfigured), "non configurée");
    EXPECT_EQ(notify::DeliveryWords(notify::Delivery::Failed), "échec de l’envoi");
}

// Lines come from both network threads at once and are written by the log's
// own thread: each must arrive whole, once, and before Stop returns.
TEST(AccessLog, EveryLineWholeOnceAndWrittenByStop) {
    // Declared outside the block so that it outlives the log, whose thread writes to it.
    std::ostringstream out;
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    {
        ops::AccessLog log(out);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    // The thread's number is in both the path and the address, so that a line
                    // mixed from two threads can be recognised. 1200 microseconds must come out as
                    // "1.2 ms".
                    log.Add({"POST", "/api/fil-" + std::to_string(t) + "/" + std::to_string(i), 200,
                             std::chrono::microseconds(1200), "2001:db8::" + std::to_string(t)});
                }
            });
        }
        // Joined before Stop, so that the line added below is the only one to come after it.
        for (auto& thread : threads) thread.join();
        log.Stop();
        const auto beforeLate = out.str().size();
        log.Add({"GET", "/api/apres-arret", 503, std::chrono::milliseconds(0), {}});
        EXPECT_GT(out.str().size(), beforeLate) << "a line after the stop is written at once";
    }

    std::istringstream lines(out.str());
    // The \1 demands the same thread number in the address as in the path. In the second form
    // nothing follows "ms": an empty address leaves no trailing space.
    const std::regex shape(
        "norvale-cloud: POST /api/fil-([0-9])/([0-9]+) 200 1\\.2 ms 2001:db8::\\1|"
        "norvale-cloud: GET /api/apres-arret 503 0\\.0 ms");
    std::set<std::string> seen;
    std::vector<int> lastOfThread(kThreads, -1);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
        // The line added after the stop matches the second form, which has no thread number to
        // convert.
        if (!m[1].matched) continue;
        // One thread's lines keep their order.
        const int t = std::stoi(m[1].str());
        const int i = std::stoi(m[2].str());
        EXPECT_GT(i, lastOfThread[static_cast<std::size_t>(t)]) << line;
        lastOfThread[static_cast<std::size_t>(t)] = i;
    }
    // 4 × 2000 lines and the late one: 8001 different lines.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines + 1));
}

// A file that stops taking lines (a full pipe, a paused log collector): the
// network threads go on, lines beyond the buffer are dropped and counted, and
// the log says how many once the file takes lines again.
TEST(AccessLog, AStalledFileNeverHoldsARequestAndTheLostLinesAreCounted) {
    // Holds the first write made to it until Release; later writes then go straight through.
    class StallingBuffer : public std::stringbuf {
    public:
        void Release() {
            std::lock_guard lock(mutex_);
            released_ = true;
            wake_.notify_all();
        }
        // Stays true after Release: it tells that a write has begun, not that one is waiting now.
        bool Stalled() {
            std::lock_guard lock(mutex_);
            return stalled_;
        }

    protected:
        std::streamsize xsputn(const char* data, std::streamsize size) override {
            std::unique_lock lock(mutex_);
            stalled_ = true;
            // Waiting gives up the mutex, without which Stalled and Release would block as well.
            wake_.wait(lock, [this] { return released_; });
            return std::stringbuf::xsputn(data, size);
        }

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        bool released_ = false;
        bool stalled_ = false;
    };
    StallingBuffer buffer;
    std::ostream out(&buffer);
    constexpr int kLines = 40000;  // far more than the log holds
    std::uint64_t dropped = 0;
    {
        ops::AccessLog log(out);
        log.Add({"GET", "/api/premiere", 200, std::chrono::milliseconds(1), "192.0.2.1"});
        // The log's thread must be stuck in its write before the loop starts, or it could empty
        // the buffer as fast as the loop fills it.
        ASSERT_TRUE(test_support::WaitUntil([&] { return buffer.Stalled(); }));
        // Were a request to wait for the file, this would never end.
        for (int i = 0; i < kLines; ++i) {
            log.Add({"GET", "/api/suite-" + std::to_string(i), 200, std::chrono::milliseconds(1), "192.0.2.1"});
        }
        // Final at this point, since no line is added afterwards.
        dropped = log.Dropped();
        EXPECT_GT(dropped, 0u);
        // Must come before Stop, which waits for the log's thread to finish writing.
        buffer.Release();
        log.Stop();
    }
    const std::string text = buffer.str();
    std::size_t written = 0;
    for (std::size_t at = text.find("/api/suite-"); at != std::string::npos; at = text.find("/api/suite-", at + 1)) {
        ++written;
    }
    // The first line has another path and is not counted. Were 30000 of the 40000 dropped, exactly
    // 10000 would have to be in the text.
    EXPECT_EQ(written + dropped, static_cast<std::size_t>(kLines));
    // One message carries the whole number, so the losses are not spread over several.
    EXPECT_NE(text.find("norvale-cloud: journal d’accès en retard, lignes perdues : " + std::to_string(dropped) + "\n"),
              std::string::npos);
}

TEST(AccessLog, EveryLineIsCutAtItsLimitAndMethodsAreHttpsOwn) {
    std::ostringstream out;
    {
        ops::AccessLog log(out);
        log.Add({"GET", "/api/parc", 200, std::chrono::milliseconds(1), std::string(5000, 'a')});
        log.Stop();
    }
    // The newline counts towards the limit and survives the cut, so a shortened line still does
    // not run into the next.
    EXPECT_EQ(out.str().size(), ops::AccessLog::kLineLimit);
    EXPECT_EQ(out.str().back(), '\n');

    // Names are matched with their case, so "get" is not GET. "-" is kept as it is, while an empty
    // method becomes "(autre)".
    const std::pair<const char*, const char*> methods[] = {
        {"GET", "GET"},     {"OPTIONS", "OPTIONS"},  {"-", "-"},
        {"get", "(autre)"}, {"X0000001", "(autre)"}, {"", "(autre)"},
    };
    for (const auto& [sent, recorded] : methods) EXPECT_EQ(http::RecordedMethod(sent), recorded) << sent;
}

}  // namespace
}  // namespace norvale::server
