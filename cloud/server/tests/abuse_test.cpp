// The service tried as an attacker would, over HTTPS, on both stores: what
// each attack may cost is bounded, and the owner of an account is not locked
// out by strangers' spellings of it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cloud/server/tests/cloud_fixture.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// A log destination that takes nothing until released: a full pipe, a
// paused log collector.
class StalledLog : public std::streambuf {
public:
    void Release() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        released_.notify_all();
    }

protected:
    int_type overflow(int_type c) override {
        Wait();
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        Wait();
        return n;
    }

private:
    void Wait() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !stalled_; });
    }
    std::mutex mutex_;
    std::condition_variable released_;
    bool stalled_ = true;
};

// One per test: the server writes its access log here, stalled from the start.
struct LogStall {
    StalledLog buffer;
    std::ostream stream{&buffer};
    ~LogStall() { buffer.Release(); }
};

ct::InProcessOptions AbuseOptions(LogStall& log) {
    ct::InProcessOptions o;
    o.throttle = {5, 30, std::chrono::minutes(15), 20};
    o.tune = [&log](CloudServerOptions& server) { server.accessLog = &log.stream; };
    return o;
}

// Built before the server, which keeps a reference to the stream.
struct WithStalledLog {
    std::unique_ptr<LogStall> log_ = std::make_unique<LogStall>();
};

class Abuse : private WithStalledLog, public CloudTest {
protected:
    Abuse() : CloudTest(AbuseOptions(*log_)) {}
    // The server writes what it holds when it stops.
    ~Abuse() override { log_->buffer.Release(); }

    // The series once the requests already answered have been counted: a
    // request is counted just after its answer leaves, so the page may lag
    // the client by a moment.
    std::size_t SettledMetricSeries() {
        std::size_t last = MetricSeries();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t now = MetricSeries();
            if (now == last) break;
            last = now;
        }
        return last;
    }

    // Series of the metrics page: lines that carry a value.
    std::size_t MetricSeries() {
        const std::string page = server.Server().MetricsText();
        std::size_t series = 0;
        for (std::size_t at = page.find("\nnorvale_"); at != std::string::npos; at = page.find("\nnorvale_", at + 1)) {
            ++series;
        }
        return series;
    }

    ct::HttpsClient::Answer Login(const std::string& identifiant, const std::string& password) {
        return client.Post("/api/login", Json{{"identifiant", identifiant}, {"mot_de_passe", password}});
    }
};

TEST_P(Abuse, EachAttackCostsWhatItMayAndNoMore) {
    const auto owner = server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const struct Case {
        const char* attack;
        std::function<void()> run;
    } cases[] = {
        {"made-up methods leave the metrics as they were",
         [&] {
             ASSERT_EQ(client.Send("X0000001", "/healthz", "", "", "").status, 405);
             const auto before = SettledMetricSeries();
             for (int i = 2; i <= 300; ++i) {
                 ASSERT_EQ(client.Send("X" + std::to_string(1000000 + i), "/healthz", "", "", "").status, 405);
             }
             EXPECT_EQ(SettledMetricSeries(), before);
         }},
        {"other spellings of an identifier find no account, even with its password",
         [&] {
             const std::vector<std::string> spellings{"ｃｏｎｄｕｃｔｅｕｒ1", "conduc\u00adteur1", "conducteur1\u200b",
                                                      "conducteur\u0131", std::string(10'000, 'c')};
             for (const auto& spelling : spellings) {
                 const auto a = Login(spelling, owner.password);
                 EXPECT_EQ(a.status, 401) << spelling.substr(0, 40) << ": " << a.body;
             }
         }},
        {"guesses sent together: the limit, never more, is ever checked",
         [&] {
             std::atomic<int> checked{0}, refused{0}, other{0};
             std::vector<std::thread> guessers;
             for (int i = 0; i < 24; ++i) {
                 guessers.emplace_back([&, i] {
                     auto own = server.Client();
                     const auto a = own.Post("/api/login", Json{{"identifiant", "conducteur1"},
                                                                {"mot_de_passe", "essai-" + std::to_string(i)}});
                     (a.status == 401 ? checked : a.status == 429 ? refused : other)++;
                 });
             }
             for (auto& g : guessers) g.join();
             EXPECT_EQ(checked.load(), 5);
             EXPECT_EQ(refused.load(), 19);
             EXPECT_EQ(other.load(), 0);
         }},
        {"a log that takes nothing holds no request",
         [&] {
             for (int i = 0; i < 50; ++i) ASSERT_EQ(client.Get("/healthz").status, 200) << i;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        c.run();
    }
    // Strangers' attempts, whatever their spelling, left the owner's own
    // address its budget: the owner signs in.
    auto home = server.Client();
    home.BindLocalAddress("127.0.0.2");
    EXPECT_EQ(home.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", owner.password}}).status,
              200);
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, Abuse, BothStores, StoreName);
}  // namespace norvale::server
