#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "server/limits/RefusalLog.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t peer = 0x7F000002;
constexpr uint32_t otherPeer = 0x7F000003;

// The refusals that the lines tell, for one address (0 for the others).
std::vector<uint64_t> told(const std::vector<RefusalLog::Line>& lines, uint32_t address, bool others = false)
{
    std::vector<uint64_t> counts;
    for (const RefusalLog::Line& line : lines) {
        if (line.address == address && line.otherAddresses == others)
            counts.push_back(line.refusals);
    }
    return counts;
}

class RefusalLogTest : public testing::Test {
protected:
    RefusalLog log{10s, 4};
    const RefusalLog::Clock::time_point start = RefusalLog::Clock::now();
};

// A guesser that never stops gets one line at once and then one line in ten
// seconds, whatever its rate, each with what was refused since the last.
TEST_F(RefusalLogTest, TheFirstRefusalAtOnceThenOneLineAnIntervalWithTheCount)
{
    EXPECT_EQ(told(log.refused(peer, 0, start), peer), std::vector<uint64_t>{1});
    for (int i = 1; i < 1000; ++i)
        ASSERT_TRUE(log.refused(peer, 0, start + i * 9ms).empty()) << i;
    const std::vector<RefusalLog::Line> line = log.refused(peer, 1, start + 10s);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].refusals, 1000u);
    EXPECT_EQ(line[0].cause, 1);
    EXPECT_TRUE(log.refused(peer, 0, start + 15s).empty());
    // Another address is told on its own.
    EXPECT_EQ(told(log.refused(otherPeer, 0, start + 15s), otherPeer), std::vector<uint64_t>{1});
}

// A burst followed by quiet is told in full once its interval has passed,
// without a further refusal: of an address, and of the addresses counted
// together beyond the ceiling. Nothing is due before, nor told twice.
TEST_F(RefusalLogTest, ABurstThenQuietIsDueOnceItsIntervalHasPassed)
{
    for (uint32_t address = 1; address <= 5; ++address) {
        for (int i = 0; i < 3; ++i)
            log.refused(address, 0, start + i * 1ms);
    }
    EXPECT_TRUE(log.due(start + 9s).empty());
    const std::vector<RefusalLog::Line> lines = log.due(start + 10s + 2ms);
    for (uint32_t address = 1; address <= 4; ++address)
        EXPECT_EQ(told(lines, address), std::vector<uint64_t>{2}) << address;
    EXPECT_EQ(told(lines, 0, true), std::vector<uint64_t>{2}) << "the fifth address beyond the ceiling of 4";
    EXPECT_TRUE(log.due(start + 30s).empty());
    EXPECT_EQ(log.size(), 0u);
}

// An address is kept while it has a line within the interval or refusals
// untold: what a line has not told comes an interval after it, and once an
// interval has passed with nothing untold its next refusal is a first again.
TEST_F(RefusalLogTest, AddressesAreKeptUntilAnIntervalPassesWithNothingUntold)
{
    log.refused(peer, 0, start);
    log.refused(peer, 1, start + 2s);
    log.refused(peer, 1, start + 3s);
    log.refused(otherPeer, 0, start + 5s);
    EXPECT_EQ(log.size(), 2u);
    const std::vector<RefusalLog::Line> lines = log.refused(0x0A000001, 0, start + 11s);
    EXPECT_EQ(told(lines, peer), std::vector<uint64_t>{2});
    EXPECT_EQ(lines.front().cause, 1);
    EXPECT_TRUE(told(lines, otherPeer).empty()) << "its interval is not over";
    EXPECT_TRUE(log.refused(peer, 0, start + 12s).empty()) << "within an interval of its last line";
    EXPECT_EQ(told(log.due(start + 21s), peer), std::vector<uint64_t>{1});
    EXPECT_TRUE(log.due(start + 31s).empty());
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(told(log.refused(peer, 0, start + 32s), peer), std::vector<uint64_t>{1});
}

// Beyond the ceiling, new addresses are counted together, as one more.
TEST_F(RefusalLogTest, BeyondTheCeilingNewAddressesAreCountedTogether)
{
    for (uint32_t address = 1; address <= 4; ++address)
        EXPECT_EQ(told(log.refused(address, 0, start), address), std::vector<uint64_t>{1});
    EXPECT_EQ(told(log.refused(100, 0, start), 0, true), std::vector<uint64_t>{1});
    for (uint32_t address = 101; address < 1000; ++address)
        ASSERT_TRUE(log.refused(address, 0, start + 1ms).empty()) << address;
    EXPECT_EQ(log.size(), 5u);
    EXPECT_TRUE(log.refused(4, 0, start + 2ms).empty()) << "a kept address, as before";
    const std::vector<RefusalLog::Line> lines = log.refused(5000, 0, start + 10s);
    EXPECT_EQ(told(lines, 0, true), std::vector<uint64_t>{899});
    EXPECT_EQ(told(lines, 4), std::vector<uint64_t>{1});
    EXPECT_EQ(told(lines, 5000), std::vector<uint64_t>{1}) << "room again once the others aged out";
}

// Addresses refused once each get at most ten first lines an interval; the
// rest are told together, at once and then an interval later, and new
// addresses after that get first lines of their own again.
TEST_F(RefusalLogTest, FirstLinesAreBoundedForAllNewAddressesTogether)
{
    RefusalLog wide{10s};
    std::vector<RefusalLog::Line> lines;
    for (uint32_t address = 1; address <= 1000; ++address) {
        for (const RefusalLog::Line& line : wide.refused(0x0B000000 + address, 0, start + address * 1ms))
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 11u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_FALSE(lines[i].otherAddresses) << i;
    EXPECT_EQ(told(lines, 0, true), std::vector<uint64_t>{1});
    const std::vector<RefusalLog::Line> next = wide.refused(peer, 0, start + 11s);
    EXPECT_EQ(told(next, 0, true), std::vector<uint64_t>{989});
    EXPECT_EQ(told(next, peer), std::vector<uint64_t>{1});
}

// Addresses that are refused for ever keep their lines within the bound as
// well: each interval at most ten of them are told on their own, the others'
// refusals together, and no refusal goes untold.
TEST_F(RefusalLogTest, AddressesRefusedForEverStayWithinTheBound)
{
    RefusalLog wide{10s};
    std::vector<size_t> linesPerInterval(10);
    uint64_t refusals = 0, tellings = 0;
    for (int second = 0; second < 100; ++second) {
        for (uint32_t address = 1; address <= 100; ++address) {
            ++refusals;
            for (const RefusalLog::Line& line : wide.refused(0x0C000000 + address, 0, start + second * 1s)) {
                ++linesPerInterval[size_t(second / 10)];
                tellings += line.refusals;
            }
        }
    }
    for (size_t interval = 0; interval < linesPerInterval.size(); ++interval)
        EXPECT_LE(linesPerInterval[interval], RefusalLog::linesPerInterval + 1) << "interval " << interval;
    for (const RefusalLog::Line& line : wide.refused(peer, 0, start + 200s))
        tellings += line.refusals;
    // What the lines of that interval could not tell comes in the next.
    for (const RefusalLog::Line& line : wide.due(start + 211s))
        tellings += line.refusals;
    EXPECT_EQ(tellings, refusals + 1);
}

} // namespace
