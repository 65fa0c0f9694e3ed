#include <gtest/gtest.h>

#include "cloud/server/auth/password_hasher.h"
#include "cloud/server/auth/sign_in_throttle.h"
#include "common/protocol.h"
#include "common/testing/fake_clock.h"

namespace norvale::server::auth {
namespace {

TEST(SignInThrottle, CountsFailuresPerIdentifierWithinTheWindow) {
    FakeClock clock;
    SignInThrottle throttle(clock, {3, 100, std::chrono::minutes(15)});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle.Allowed("jean", "10.0.0.1")) << i;
        throttle.Failed("jean", "10.0.0.1");
    }
    EXPECT_FALSE(throttle.Allowed("jean", "10.0.0.1"));
    EXPECT_FALSE(throttle.Allowed("jean", "10.0.0.2")) << "a new address does not reset an identifier";
    EXPECT_TRUE(throttle.Allowed("marie", "10.0.0.1"));

    clock.Advance(std::chrono::minutes(14));
    EXPECT_FALSE(throttle.Allowed("jean", "10.0.0.1"));
    clock.Advance(std::chrono::minutes(1));
    EXPECT_TRUE(throttle.Allowed("jean", "10.0.0.1")) << "the oldest failures left the window";
}

TEST(SignInThrottle, CountsFailuresPerAddressAcrossIdentifiers) {
    FakeClock clock;
    SignInThrottle throttle(clock, {100, 4, std::chrono::minutes(15)});
    for (int i = 0; i < 4; ++i) throttle.Failed("nom" + std::to_string(i), "10.0.0.9");
    EXPECT_FALSE(throttle.Allowed("jamais-vu", "10.0.0.9"));
    EXPECT_TRUE(throttle.Allowed("jamais-vu", "10.0.0.8"));
}

TEST(SignInThrottle, SuccessForgetsTheIdentifiersFailures) {
    FakeClock clock;
    SignInThrottle throttle(clock, {2, 100, std::chrono::minutes(15)});
    throttle.Failed("jean", "a");
    throttle.Succeeded("jean");
    throttle.Failed("jean", "a");
    EXPECT_TRUE(throttle.Allowed("jean", "a"));
}

TEST(PasswordHasher, VerifiesOnlyTheRightPasswordAcrossCosts) {
    PasswordHasher minimal(HashCost::Minimal);
    PasswordHasher interactive(HashCost::Interactive);
    const std::string hash = minimal.Hash("correct horse");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(hash, minimal.Hash("correct horse")) << "salted";
    EXPECT_TRUE(interactive.Verify(hash, "correct horse"));
    EXPECT_FALSE(interactive.Verify(hash, "correct horsE"));
    EXPECT_FALSE(interactive.Verify("", "x"));
    EXPECT_FALSE(interactive.Verify("pas un hachage", "x"));
}

TEST(Tokens, AreRandomLowerHexAndStoredAsDigests) {
    const std::string a = NewToken();
    EXPECT_TRUE(protocol::IsSessionToken(a));
    EXPECT_NE(a, NewToken());
    EXPECT_EQ(TokenDigest(a).size(), 64u);
    EXPECT_NE(TokenDigest(a), a);
    EXPECT_FALSE(protocol::IsSessionToken(std::string(63, 'a')));
    EXPECT_FALSE(protocol::IsSessionToken(std::string(64, 'A')));
    EXPECT_FALSE(protocol::IsSessionToken(std::string(64, 'g')));
    const std::string p = NewReadablePassword();
    EXPECT_EQ(p.size(), 16u);
    EXPECT_EQ(p.find_first_of("0O1lI"), std::string::npos);
}

}  // namespace
}  // namespace norvale::server::auth
