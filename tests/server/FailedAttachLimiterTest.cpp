#include <gtest/gtest.h>

#include <chrono>

#include "server/FailedAttachLimiter.h"

namespace {

using Decision = CapDecision;
using namespace std::chrono_literals;

constexpr uint32_t peer = 0x7F000001;
constexpr uint32_t otherPeer = 0x0A000001;

class FailedAttachLimiterTest : public testing::Test {
protected:
    // Takes the address's whole burst without giving any of it back.
    void useUpBurst(uint32_t address, FailedAttachLimiter::Clock::time_point at)
    {
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(Decision::Granted, limiter.take(address, at)) << i;
    }

    FailedAttachLimiter limiter{10, 100};
    const FailedAttachLimiter::Clock::time_point start = FailedAttachLimiter::Clock::now();
};

TEST_F(FailedAttachLimiterTest, ABurstOfTenThenTenASecondForEachAddress)
{
    useUpBurst(peer, start);
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start));
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start + 99ms));
    EXPECT_EQ(Decision::Granted, limiter.take(otherPeer, start)) << "another address has its own";
    EXPECT_EQ(Decision::Granted, limiter.take(peer, start + 100ms));
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start + 150ms));

    // A long pause gives back the whole burst, and no more.
    const auto later = start + 60s;
    useUpBurst(peer, later);
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, later));
}

// Parallel attaches of one address each need a token of their own: the last
// one cannot be shared while its attach is still looking the id up.
TEST_F(FailedAttachLimiterTest, ATokenIsHeldFromBeforeTheLookupUntilItIsSpentOrRefunded)
{
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(Decision::Granted, limiter.take(peer, start));
    ASSERT_EQ(Decision::Granted, limiter.take(peer, start));
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start)) << "the last token is taken already";
    // Attaches that found their id give their tokens back.
    limiter.release(peer, start);
    limiter.release(peer, start);
    EXPECT_EQ(Decision::Granted, limiter.take(peer, start));
    EXPECT_EQ(Decision::Granted, limiter.take(peer, start));
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start));
    // A refund never makes more than the burst.
    for (int i = 0; i < 20; ++i)
        limiter.release(peer, start + 10s);
    useUpBurst(peer, start + 10s);
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, start + 10s));
}

// Many addresses, each well within its own burst, are held to the server's
// hundred a second together.
TEST_F(FailedAttachLimiterTest, AllAddressesTogetherAreHeldToTheServersRate)
{
    int granted = 0;
    int refused = 0;
    for (uint32_t address = 1; address <= 500; ++address) {
        const Decision decision = limiter.take(0x0B000000 + address, start);
        granted += decision == Decision::Granted;
        refused += decision == Decision::AllCapReached;
    }
    EXPECT_EQ(granted, 100);
    EXPECT_EQ(refused, 400);
    EXPECT_EQ(Decision::AllCapReached, limiter.take(peer, start + 9ms));
    EXPECT_EQ(Decision::Granted, limiter.take(peer, start + 15ms));
    // A refusal by the server takes nothing of the address.
    const auto later = start + 2s;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Decision::Granted, limiter.take(otherPeer, later));
    for (uint32_t address = 1; address <= 95; ++address)
        ASSERT_EQ(Decision::Granted, limiter.take(0x0C000000 + address, later));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Decision::AllCapReached, limiter.take(otherPeer, later));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Decision::Granted, limiter.take(otherPeer, later + 60ms)) << i;
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(otherPeer, later + 60ms));
}

// Buckets that have filled up again carry nothing: the sweep drops them, at
// most once a second, and keeps those still limited.
TEST_F(FailedAttachLimiterTest, TheTableHoldsOnlyAddressesThatFailedWithinASecond)
{
    useUpBurst(peer, start);
    for (uint32_t address = 1; address <= 90; ++address)
        limiter.take(0x0B000000 + address, start);
    EXPECT_EQ(limiter.addresses(), 91u);
    limiter.take(otherPeer, start + 500ms);
    EXPECT_EQ(limiter.addresses(), 92u) << "no sweep within the second";
    limiter.take(peer, start + 1050ms);
    EXPECT_EQ(limiter.addresses(), 1u) << "the full buckets are swept";
    // One address still limited keeps its state through a sweep.
    const auto later = start + 10s;
    useUpBurst(peer, later);
    limiter.take(otherPeer, later + 500ms);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Decision::Granted, limiter.take(peer, later + 500ms)) << i;
    EXPECT_EQ(Decision::PeerCapReached, limiter.take(peer, later + 500ms));
}

} // namespace
