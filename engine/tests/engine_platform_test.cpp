// The engine over the real platform adapters: loopback socket, named lock,
// process list. Only the clock and the Cloud Worker stay in memory.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/guid.h"
#include "common/testing/fake_clock.h"
#include "engine/engine_thread.h"
#include "engine/platform_ports.h"
#include "engine/signal_reader.h"
#include "engine/tests/engine_harness.h"
#include "platform/named_mutex.h"
#include "platform/udp.h"

extern char** environ;

namespace norvale::engine {
namespace {

using testing::Harness;

// A fresh GUID in each name keeps tests, and test programs running side by side, from contending
// for one lock.
std::string UniqueLockName() { return "Local\\NorvaleEngineTest-" + Guid::New().Compact(); }

// Builds one signal, optionally padded to an exact size. The spaces go before the closing brace,
// so the text stays valid JSON: with padTo 2048 it is filled to 2047 bytes and the brace makes
// 2048. A padTo no larger than the natural length adds nothing.
std::string Datagram(const std::string& number, std::size_t padTo = 0) {
    std::string text = R"({"source":"norvale","number":")" + number + R"(","bus_file":"a.bus")";
    if (padTo > text.size() + 1) text += std::string(padTo - text.size() - 1, ' ');
    return text + "}";
}

// A process whose image name is "openomsi": a copy of sleep(1) under that name.
class FakeSimulatorProcess {
public:
    explicit FakeSimulatorProcess(const std::filesystem::path& folder) {
        const auto program = folder / "openomsi";
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // The argument array needs pointers to mutable characters, hence named strings rather than
        // literals.
        std::string path = program.string();
        std::string name = "openomsi";
        std::string seconds = "600";
        char* argv[] = {name.data(), seconds.data(), nullptr};
        // posix_spawn reports failure through its return value, and the pid is then not to be
        // relied on, so it is put back to -1 for the destructor and for Pid().
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~FakeSimulatorProcess() {
        // Without this guard a failed start would call kill with -1, which signals every process
        // the user is allowed to signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise stay in the process list as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A call drains up to its limit and returns the newest reading. Of datagrams 0 to 149, the first
// call consumes 0 to 99 and yields "99", the second consumes the other fifty and yields "149", and
// the third finds the queue empty.
TEST(LoopbackSignal, ReadsAtMostOneHundredQueuedDatagramsPerCall) {
    // Port 0 lets the system pick a free port, which is then read back from the receiver.
    auto bound = platform::BindLoopbackReceiver(0);
    ASSERT_EQ(bound.status, platform::BindStatus::Bound) << bound.message;
    const std::uint16_t port = bound.receiver->Port();
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(platform::SendLoopbackDatagram(port, Datagram(std::to_string(i))));
    FakeClock clock;
    SignalReader reader;
    auto first = reader.Read(*bound.receiver, clock);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->n, "99");
    auto second = reader.Read(*bound.receiver, clock);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->n, "149");
    EXPECT_FALSE(reader.Read(*bound.receiver, clock));
}

TEST(LoopbackSignal, DropsDatagramsLongerThan2048Bytes) {
    auto bound = platform::BindLoopbackReceiver(0);
    ASSERT_EQ(bound.status, platform::BindStatus::Bound) << bound.message;
    const std::uint16_t port = bound.receiver->Port();
    FakeClock clock;
    SignalReader reader;
    ASSERT_TRUE(platform::SendLoopbackDatagram(port, Datagram("2048", 2048)));
    // The oversized datagram is sent last on purpose: since the newest accepted reading wins,
    // getting "2048" back shows that the later one was discarded rather than merely overtaken.
    ASSERT_TRUE(platform::SendLoopbackDatagram(port, Datagram("2049", 2049)));
    auto reading = reader.Read(*bound.receiver, clock);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->n, "2048");
}

TEST(PlatformRun, ADirectDriveOverTheRealPorts) {
    Harness h;
    // Declared after the harness, so the process is killed before the harness that supplies its
    // folder is destroyed.
    FakeSimulatorProcess game(h.folder);
    ASSERT_GT(game.Pid(), 0);
    PlatformProcessLookup processes;
    h.processLookup = &processes;
    h.real = Harness::RealPlatform{UniqueLockName(), 0};
    h.AssociateDefault();
    // The simulated telemetry must carry the pid of the live child, because the real process
    // lookup is what checks it.
    h.sim.pid = game.Pid();
    h.sim.dutyLine = "";  // openOMSI driven directly: the live process is what confirms it
    h.sim.speed = 20;
    h.FinishAt(60);
    h.Run();
    EXPECT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_TRUE(h.Saw("info", "Prise de service acceptee (openOMSI direct)."));
    EXPECT_EQ(S(h.state, "servicePid"), std::to_string(game.Pid()));
    EXPECT_GT(h.cloud.confirmedKm, 0.5);
    EXPECT_EQ(h.state->Real("km"), h.cloud.confirmedKm);
    EXPECT_FALSE(h.mutexHeldAtEnd) << "the lock is released at the end";
    EXPECT_FALSE(h.listenerOpenAtEnd) << "the socket is closed at the end";
}

// Both halves use the same lock name. The inner scope frees the first holder, so the second run
// gets past the lock and fails at the port instead.
TEST(PlatformRun, ASecondRunStopsAtTheLockAndABusyPortEndsTheRun) {
    const std::string lockName = UniqueLockName();
    {
        auto other = platform::NamedMutex::TryAcquire(lockName);
        ASSERT_TRUE(other);
        Harness h;
        h.real = Harness::RealPlatform{lockName, 0};
        h.Run();
        EXPECT_EQ(S(h.state, "info"), "Synchronisation Admin ou autre pilote deja actif. Arretez-le avant le test.");
        // No call was recorded, so the lock is checked before the Cloud is contacted.
        EXPECT_TRUE(h.cloud.calls.empty());
    }
    // This receiver stays open until the test ends, which keeps its port occupied throughout the
    // second run.
    auto busy = platform::BindLoopbackReceiver(0);
    ASSERT_EQ(busy.status, platform::BindStatus::Bound);
    Harness h;
    h.real = Harness::RealPlatform{lockName, busy.receiver->Port()};
    h.Run();
    EXPECT_EQ(S(h.state, "phase"), "Erreur");
    EXPECT_EQ(S(h.state, "info"),
              "Port UDP " + std::to_string(busy.receiver->Port()) + " occupe. Arretez les autres recepteurs.");
    EXPECT_TRUE(platform::NamedMutex::TryAcquire(lockName)) << "the lock taken before the refusal is released";
}

TEST(EngineThread, RunsOnItsOwnThreadAndReleasesTheLockThere) {
    const std::string lockName = UniqueLockName();
    // Holds the run open: the 20 ms wait must time out while this is false, and the longer one
    // succeeds once it is set. The captured locals are declared before the thread object, so they
    // outlive it.
    std::atomic<bool> go{false};
    std::thread::id runner;
    EngineThread thread([&] {
        runner = std::this_thread::get_id();
        // Local to the run, so the lock is released on the thread that acquired it as the function
        // returns.
        auto lock = platform::NamedMutex::TryAcquire(lockName);
        while (!go) std::this_thread::yield();
    });
    EXPECT_FALSE(thread.Wait(std::chrono::milliseconds(20)));
    go = true;
    EXPECT_TRUE(thread.Wait(std::chrono::seconds(10)));
    EXPECT_NO_THROW(thread.Collect());
    EXPECT_NE(runner, std::this_thread::get_id());
    EXPECT_TRUE(platform::NamedMutex::TryAcquire(lockName));
}

// A run that throws still counts as finished for Wait; the exception is kept and surfaces only in
// Collect, on the caller's thread.
TEST(EngineThread, CollectRethrowsWhatEscapedTheRun) {
    EngineThread thread([] { throw std::runtime_error("panne"); });
    EXPECT_TRUE(thread.Wait(std::chrono::seconds(10)));
    EXPECT_THROW(thread.Collect(), std::runtime_error);
}

}  // namespace
}  // namespace norvale::engine
