// The Cloud exchanges' pools against a scripted Cloud on loopback: a write
// never waits behind reads of pages already left, and once the window is
// gone nothing it started still runs (exchanges ended, engine runs joined).
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "client/app/entry.h"
#include "client/session/cloud_task.h"
#include "cloud/client/tests/test_https_server.h"
#include "signed_in_fixture.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using cloud::testing::Script;
using cloud::testing::SeenRequest;
using cloud::testing::TestHttpsServer;
namespace key = engine::key;

// Sixty-four lower-case letters, a form the sign-in accepts; the same length in upper case is
// refused.
const std::string kLaneToken(64, 'a');

// A Cloud that signs anybody in as a driver and answers every write and
// sign-out at once, while its reads are held: until it stops, or for `readDelay`.
class LanesTest : public ::testing::Test {
protected:
    LanesTest() : cloudHost(test_support::TestCertificateAuthority::Shared()) {
        // The handler tells reads from writes by the method alone: a GET is held, anything else is
        // answered at once. It reads readDelay unlocked, so a test sets the delay before its first
        // request.
        cloudHost.Handle([this](const SeenRequest& request) {
            Script script;
            if (request.method == "GET") {
                // Zero stands for no end: the answer is held until the server stops. With a delay
                // the read ends by itself as a 503, so no page needs a scripted payload.
                if (readDelay.count() == 0) {
                    script.stallBeforeHeaders = true;
                } else {
                    script.delayBeforeHeaders = readDelay;
                    script.status = 503;
                    script.reason = "Service Unavailable";
                }
                return script;
            }
            script.headers = {{"Content-Type", "application/json"}};
            // The sign-in is the one write whose content matters, since the client builds its
            // session from it. An empty record is enough for the others.
            script.body = request.target == "/api/login"
                              ? R"({"token":")" + kLaneToken +
                                    R"(","utilisateur":{"identifiant":"conducteur07","role":"conducteur"}})"
                              : std::string("{}");
            return script;
        });
        api.origin = cloudHost.Origin();
        api.caBundle = test_support::TestCertificateAuthority::Shared().CaFile().string();
    }
    // The order matters: stopping the server releases the reads it holds, and only then can
    // waiting for the Cloud work come to an end.
    ~LanesTest() override {
        cloudHost.Stop();
        WaitForCloudWork();
    }

    // Counts the reads that have reached the server, held ones included. A read still queued in
    // the client's pool isn't counted, which is what lets a test tell that the pool is full.
    int Reads() const {
        int reads = 0;
        for (const SeenRequest& request : cloudHost.Requests()) reads += request.method == "GET" ? 1 : 0;
        return reads;
    }

    std::chrono::milliseconds readDelay{0};
    TestHttpsServer cloudHost;
    cloud::ApiSettings api;
    ScriptedEngine engine;
};

TEST_F(LanesTest, AWriteDoesNotWaitBehindReadsOfPagesAlreadyLeft) {
    ClientUnderTest client(api, engine);
    Interface& window = *client.window;
    // The session is put in place directly, so no sign-in exchange precedes the navigations.
    window.driver = cloud::Session{kLaneToken, "conducteur07", "conducteur"};
    // Every navigation starts its page's read; the older ones run on, held.
    const int threads = CloudPool(CloudLane::Read).maxThreadCount();
    // One navigation more than the pool has threads: with four threads, five reads are asked for,
    // four reach the server and the fifth waits. Reads() therefore settles at the thread count.
    for (int i = 0; i <= threads; ++i) window.Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return Reads() == threads; })) << "the read pool is not full";

    bool written = false;
    client.parts.sessions->WriteCloud("/api/me/profil", D("nom_affiche", std::string("Jeanne")), false,
                                      [&written](const Record&) { written = true; });
    // The five seconds are the real check: the reads are held without limit, so a write sharing
    // their pool would never get its turn. The two lines after it confirm that they were still
    // held when the write ended.
    EXPECT_TRUE(Eventually([&] { return written && !window.busy; }, 5s)) << "the write waited behind the reads";
    EXPECT_EQ(Reads(), threads) << "the reads were still held";
    EXPECT_GT(CloudPool(CloudLane::Read).activeThreadCount(), 0);
}

// The window runs as the program runs it: a driver signs in through the page
// (the engine starts), leaves a few pages whose reads are still running, and
// the window ends while they run.
TEST_F(LanesTest, OnceTheWindowIsGoneNothingItStartedStillRuns) {
    // Long enough for the reads to be running when the program quits, yet finite, so that the
    // shutdown can wait for them.
    readDelay = 1500ms;
    // The second case lets the run take 3000 ms to stop, well past the 500 ms of stop patience set
    // below and the 1500 ms of the reads. The engine is then the last thing to end and must still
    // be joined.
    const struct {
        const char* name;
        // The run, once stopped, takes this long to end.
        std::chrono::milliseconds slowStop;
        std::function<void(Interface&)> end;
        int code;
    } cases[] = {
        {"closed by the closing rule", 0ms, [](Interface& window) { window.close(); }, 0},
        {"ended by a failure while the engine runs", 3000ms,
         [](Interface&) { throw std::runtime_error("panne pendant les lectures"); }, 1},
    };
    for (const auto& c : cases) {
        // The duration is captured by value because the run outlives this statement and takes
        // place on the engine's side.
        engine.Queue([slow = c.slowStop](engine::DriveState& s) {
            s.Set(key::kPhase, std::string("Attente"));
            ScriptedEngine::WaitForStop(s);
            std::this_thread::sleep_for(slow);
            s.Set(key::kPhase, std::string("Arrete"));
        });
        // The engine is shared by the cases and its counters keep growing, so each case compares
        // with the value it started from.
        const int ended = engine.Ended();
        InstallCopy install;
        test_support::ScratchFolder profile{"client-profile"};
        platform::FakeMessageBoxes boxes;
        platform::FakeUserRegistry registry;
        EntryContext context;
        context.appFolder = install.Root();
        context.boxes = &boxes;
        // The process number keeps two test programs running at once from taking each other for a
        // second instance.
        context.mutexName = "Local\\NorvaleV11Lanes-" + std::to_string(QCoreApplication::applicationPid());
        ClientSetup setup;
        setup.api = api;
        setup.drive.launcher = engine.Launcher();
        setup.drive.telemetryPath = profile.Path() / ".openomsi" / "telemetry.json";
        setup.drive.stopPatience = 500ms;
        setup.pages.registry = &registry;
        context.cloud = setup;

        const std::size_t started = engine.Starts().size();
        int readsWhenQuitting = -1;
        int endedWhenQuitting = -1;
        // Context of the connection below: it is destroyed at the end of the iteration and takes
        // the connection with it. Otherwise the next case's quit would call a lambda whose
        // captured locals are gone.
        QObject watch;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watch, [&] {
            readsWhenQuitting = CloudPool(CloudLane::Read).activeThreadCount();
            endedWhenQuitting = engine.Ended() - ended;
        });
        context.windowBuilt = [&](Interface& window) {
            QWidget* host = window.Find(QStringLiteral("ContentHost"));
            host->findChild<QLineEdit*>(QStringLiteral("LoginIdentifier"))->setText(QStringLiteral("conducteur07"));
            host->findChild<QLineEdit*>(QStringLiteral("LoginPassword"))->setText(QString::fromStdString(kPassword));
            host->findChild<QPushButton*>(QStringLiteral("LoginSubmit"))->click();
            ASSERT_TRUE(Eventually([&] { return window.driver && !window.busy; })) << c.name;
            ASSERT_TRUE(Eventually([&] { return engine.Starts().size() > started; })) << c.name;
            for (const char* page : {"fleet", "reports", "dashboard"}) window.Navigate(QString::fromLatin1(page));
            // The end is posted to the event loop so that it happens while the program runs, after
            // this callback has returned. The function is copied into the lambda for that reason.
            QTimer::singleShot(0, &window, [&window, end = c.end] { end(window); });
        };

        EXPECT_EQ(RunWindowed(Mode::Interactive, context), c.code) << c.name;
        // Checks the premise: if the reads had ended before the quit, the empty pools below would
        // prove nothing.
        ASSERT_GT(readsWhenQuitting, 0) << c.name << ": no read was left running";
        // Checked for the slow case alone: with no delay the run may or may not have ended by the
        // time the program quits.
        if (c.slowStop > 0ms) {
            EXPECT_EQ(endedWhenQuitting, 0) << c.name << ": the run had already ended";
        }
        EXPECT_EQ(CloudPool(CloudLane::Read).activeThreadCount(), 0) << c.name;
        EXPECT_EQ(CloudPool(CloudLane::Action).activeThreadCount(), 0) << c.name;
        EXPECT_EQ(engine.Ended() - ended, 1) << c.name << ": the engine run was not joined";
    }
}

}  // namespace
}  // namespace norvale::client::testing
