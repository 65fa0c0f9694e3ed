/*
 * Tests the polling helper in three cases: a condition that comes true later, one that never does,
 * and one that already holds with no time allowed.
 */
#include "test_support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norvale::test_support {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, ReturnsOnceTheConditionHolds) {
    // Atomic because one thread writes it while the other polls.
    std::atomic<bool> done{false};
    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    later.join();
}

TEST(WaitUntil, GivesUpAtTheDeadline) {
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitUntil(
        [&] {
            ++asked;
            return false;
        },
        100ms));
    // Only a lower bound: a busy machine may take longer, and may poll far less often than every
    // 10 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_GE(asked, 2) << "polled, then asked once more at the end";
}

TEST(WaitUntil, LooksOnceEvenWithoutTime) {
    int asked = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            ++asked;
            return true;
        },
        0ms));
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace norvale::test_support
