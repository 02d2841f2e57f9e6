#include <gtest/gtest.h>

#include <chrono>

#include "server/limits/AddressRateLimiter.h"

namespace {

using Decision = CapDecision;
using namespace std::chrono_literals;

constexpr uint32_t peer = 0x7F000001;
constexpr uint32_t otherPeer = 0x0A000001;

class AddressRateLimiterTest : public testing::Test {
protected:
    // Takes the address's whole burst without giving any of it back.
    void useUpBurst(uint32_t address, AddressRateLimiter::Clock::time_point at)
    {
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(Decision::Granted, limiter.take(address, at)) << i;
    }

    AddressRateLimiter limiter{10, 100};
    const AddressRateLimiter::Clock::time_point start = AddressRateLimiter::Clock::now();
};

TEST_F(AddressRateLimiterTest, ABurstOfTenThenTenASecondForEachAddress)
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
TEST_F(AddressRateLimiterTest, ATokenIsHeldFromBeforeTheLookupUntilItIsSpentOrRefunded)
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
TEST_F(AddressRateLimiterTest, AllAddressesTogetherAreHeldToTheServersRate)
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
TEST_F(AddressRateLimiterTest, TheTableHoldsOnlyAddressesThatFailedWithinASecond)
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

// Guessers each within their own rate keep their buckets full; what keeps
// them from the reserve is a failure within the last second, a token kept or
// a refusal. An address that has not failed looks ids up from the reserve
// while the server's tokens are spent, and a known id gives the reserve's
// token back.
TEST_F(AddressRateLimiterTest, TheReserveServesAddressesThatDidNotFailWithinASecond)
{
    AddressRateLimiter reserved{10, 1, 5};
    constexpr uint32_t guesser = 0x0B000001;
    ASSERT_EQ(Decision::Granted, reserved.take(guesser, start)) << "the server's one token";
    reserved.kept(guesser, start);
    const auto soon = start + 500ms;
    EXPECT_EQ(Decision::AllCapReached, reserved.take(guesser, soon)) << "its bucket is full, but it failed";
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Decision::Granted, reserved.take(peer, soon)) << i;
        reserved.release(peer, soon);
    }
    // Only with all its own tokens there.
    ASSERT_EQ(Decision::Granted, reserved.take(peer, soon));
    EXPECT_EQ(Decision::AllCapReached, reserved.take(peer, soon));
    reserved.release(peer, soon);

    // A sweep keeps the guesser while its failure is recent.
    ASSERT_EQ(Decision::Granted, reserved.take(guesser, start + 1000ms)) << "the server's token is back";
    reserved.kept(guesser, start + 1000ms);
    EXPECT_EQ(Decision::AllCapReached, reserved.take(guesser, start + 1100ms));
    // That refusal was a failure too.
    ASSERT_EQ(Decision::Granted, reserved.take(otherPeer, start + 2050ms));
    reserved.kept(otherPeer, start + 2050ms);
    EXPECT_EQ(Decision::AllCapReached, reserved.take(guesser, start + 2050ms));
    // A second without failing, and it may use the reserve too.
    const auto later = start + 3100ms;
    ASSERT_EQ(Decision::Granted, reserved.take(0x0B000002, later));
    reserved.kept(0x0B000002, later);
    EXPECT_EQ(Decision::Granted, reserved.take(guesser, later));
}

// Many addresses guessing once each: at most the server's tokens and the
// reserve's are looked up.
TEST_F(AddressRateLimiterTest, LookupsInAllAreHeldToTheServersAndTheReservesRate)
{
    AddressRateLimiter reserved{10, 100, 20};
    int granted = 0;
    for (uint32_t address = 1; address <= 500; ++address) {
        granted += reserved.take(0x0B000000 + address, start) == Decision::Granted;
        reserved.kept(0x0B000000 + address, start);
    }
    EXPECT_EQ(granted, 120);
}

} // namespace
