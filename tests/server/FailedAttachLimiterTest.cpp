#include <gtest/gtest.h>

#include <chrono>

#include "server/FailedAttachLimiter.h"

namespace {

using Decision = FailedAttachLimiter::Decision;
using namespace std::chrono_literals;

constexpr uint32_t peer = 0x7F000001;
constexpr uint32_t otherPeer = 0x0A000001;

class FailedAttachLimiterTest : public testing::Test {
protected:
    // A peer that failed so often that it is refused now.
    void useUpBurst(uint32_t address)
    {
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(Decision::Allowed, limiter.check(address, start)) << i;
            limiter.recordFailure(address, start);
        }
    }

    FailedAttachLimiter limiter;
    const FailedAttachLimiter::Clock::time_point start = FailedAttachLimiter::Clock::now();
};

TEST_F(FailedAttachLimiterTest, ABurstOfTenFailuresThenRefusalsOfWhichTheFirstIsMarked)
{
    useUpBurst(peer);
    EXPECT_EQ(Decision::RefusedFirst, limiter.check(peer, start));
    EXPECT_EQ(Decision::Refused, limiter.check(peer, start + 50ms));
    EXPECT_EQ(Decision::Refused, limiter.check(peer, start + 99ms));
    // Other peers are held to their own failures only.
    EXPECT_EQ(Decision::Allowed, limiter.check(otherPeer, start));
}

TEST_F(FailedAttachLimiterTest, TokensComeBackAtTenASecondUpToTheBurst)
{
    useUpBurst(peer);
    EXPECT_EQ(Decision::RefusedFirst, limiter.check(peer, start));
    // One token after a tenth of a second: one more try, then a new burst of
    // refusals begins.
    EXPECT_EQ(Decision::Allowed, limiter.check(peer, start + 100ms));
    limiter.recordFailure(peer, start + 100ms);
    EXPECT_EQ(Decision::RefusedFirst, limiter.check(peer, start + 150ms));

    // A long pause gives back the whole burst, and no more.
    const auto later = start + 60s;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Decision::Allowed, limiter.check(peer, later)) << i;
        limiter.recordFailure(peer, later);
    }
    EXPECT_EQ(Decision::RefusedFirst, limiter.check(peer, later));
}

TEST_F(FailedAttachLimiterTest, ChecksAloneCostNothing)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Decision::Allowed, limiter.check(peer, start));
}

// Many peers that failed long ago are swept from the table; one still
// refused keeps its state through the sweep.
TEST_F(FailedAttachLimiterTest, ASweepKeepsThePeersThatAreStillLimited)
{
    useUpBurst(peer);
    for (uint32_t address = 1; address <= 1000; ++address)
        limiter.recordFailure(0x0B000000 + address, start);
    EXPECT_EQ(Decision::RefusedFirst, limiter.check(peer, start + 10ms));
    for (uint32_t address = 1; address <= 1000; ++address)
        limiter.recordFailure(0x0C000000 + address, start + 20ms);
    EXPECT_EQ(Decision::Refused, limiter.check(peer, start + 30ms));
}

} // namespace
