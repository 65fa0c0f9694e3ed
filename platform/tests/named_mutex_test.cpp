/*
 * Tests a named lock within one process, between processes and after its owner has been killed.
 * TryAcquire returns null while the name is taken, so the tests that expect a dead owner's lock to
 * come free poll until it does. Helpers that hold a lock report through a ready file, and the
 * tests wait for that report before they try the lock themselves.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/guid.h"
#include "platform/named_mutex.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/tests/helper_process.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"

namespace norvale::platform {
namespace {

using test_support::ScratchFolder;

// A fresh GUID in each name keeps tests, and test runs going on at the same time, from meeting in
// one lock.
std::string UniqueName() { return "Local\\NorvaleTest" + Guid::New().Compact(); }

TEST(NamedMutex, OneHolderInAProcessUntilReleased) {
    const std::string name = UniqueName();
    auto first = NamedMutex::TryAcquire(name);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Held());
    // A Windows mutex can be taken again by the thread that owns it, so ownership by the thread
    // alone would let this second attempt through.
    EXPECT_EQ(NamedMutex::TryAcquire(name), nullptr) << "a second object of the same thread";
    std::unique_ptr<NamedMutex> fromOtherThread;
    std::thread([&] { fromOtherThread = NamedMutex::TryAcquire(name); }).join();
    EXPECT_EQ(fromOtherThread, nullptr);

    first->Release();
    EXPECT_FALSE(first->Held());
    first->Release();  // twice is harmless
    auto second = NamedMutex::TryAcquire(name);
    ASSERT_NE(second, nullptr);
    second.reset();  // destroying releases too
    EXPECT_NE(NamedMutex::TryAcquire(name), nullptr);
}

TEST(NamedMutex, TwoProcessesContendAndExactlyOneWins) {
    ScratchFolder scratch;
    const std::string name = UniqueName();
    auto run = [&] {
        return RunChild({test::HelperProgram(), {"contend-mutex", name, PathToUtf8(scratch.Path())}, {}, true});
    };
    ChildResult a;
    std::thread other([&] { a = run(); });
    const ChildResult b = run();
    other.join();
    // One winner with 0 and one loser with 1 add up to 1. The next check rules out other pairs
    // with that sum, such as 2 and -1.
    EXPECT_EQ(a.exitCode + b.exitCode, 1) << a.exitCode << " " << a.output << " / " << b.exitCode << " " << b.output;
    EXPECT_TRUE(a.exitCode <= 1 && b.exitCode <= 1);
    // Both have ended: the lock is free again.
    EXPECT_NE(NamedMutex::TryAcquire(name), nullptr);
}

TEST(NamedMutex, KilledOwnerLeavesTheLockFreeToTake) {
    ScratchFolder scratch;
    const std::string name = UniqueName();
    const auto ready = scratch.Path() / "ready";
    StartDetached({test::HelperProgram(), {"hold-mutex", name, PathToUtf8(ready)}, {}, true});
    std::string word;
    const std::optional<std::int64_t> pid = test::WaitForReadyPid(ready, &word);
    ASSERT_TRUE(pid.has_value()) << "the helper never reported";
    test::KillAtExit guard(*pid);
    ASSERT_EQ(word, "held");
    EXPECT_EQ(NamedMutex::TryAcquire(name), nullptr) << "held by the helper";

    test::KillProcess(*pid);
    std::unique_ptr<NamedMutex> taken;
    EXPECT_TRUE(test_support::WaitUntil([&] { return (taken = NamedMutex::TryAcquire(name)) != nullptr; }))
        << "the dead owner's lock must count as free";
}

TEST(NamedMutex, ProgramStartedByADeadOwnerDoesNotKeepTheLock) {
    ScratchFolder scratch;
    const std::string name = UniqueName();
    const auto ready = scratch.Path() / "ready";
    const auto childReady = scratch.Path() / "child-ready";
    // Given a second ready file, the helper also starts a child that reports there. A child that
    // inherited the lock, for instance through an open file descriptor, would keep it taken after
    // the owner's death.
    StartDetached({test::HelperProgram(), {"hold-mutex", name, PathToUtf8(ready), PathToUtf8(childReady)}, {}, true});
    const std::optional<std::int64_t> owner = test::WaitForReadyPid(ready);
    ASSERT_TRUE(owner.has_value());
    test::KillAtExit ownerGuard(*owner);
    const std::optional<std::int64_t> child = test::WaitForReadyPid(childReady);
    ASSERT_TRUE(child.has_value());
    test::KillAtExit childGuard(*child);

    test::KillProcess(*owner);
    std::unique_ptr<NamedMutex> taken;
    EXPECT_TRUE(test_support::WaitUntil([&] { return (taken = NamedMutex::TryAcquire(name)) != nullptr; }))
        << "the lock went to the child";
    // If the child had died with its owner, the free lock would prove nothing.
    EXPECT_TRUE(ProcessImageName(*child).has_value()) << "the child still runs";
}

TEST(NamedMutex, RefusesAnEmptyName) { EXPECT_ANY_THROW(NamedMutex::TryAcquire("")); }

}  // namespace
}  // namespace norvale::platform
