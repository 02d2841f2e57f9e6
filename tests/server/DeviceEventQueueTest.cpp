#include "server/DeviceEventQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr DeviceEvent canOpen(uint32_t serial, uint32_t types = 1)
{
    return {DeviceEvent::CanOpenChanged, serial, types};
}

bool signalled(Event& event)
{
    return event.wait(0) == 1;
}

// An instrument opened and closed in a loop leaves one can-open record
// waiting, in the place of the first; other instruments, other device types
// and the other kinds are each kept.
TEST(DeviceEventQueue, ACanOpenRecordWaitingAlreadyTakesTheNextOnesOfItsInstrument)
{
    DeviceEventQueue queue;
    const std::vector<DeviceEvent> posted = {
        canOpen(20001),    {DeviceEvent::Added, 20010, 0}, canOpen(20001), canOpen(20003, 2),
        canOpen(20001, 2), {DeviceEvent::Added, 20010, 0}, canOpen(20003, 2), {DeviceEvent::Relisten, 0, 0},
        canOpen(20001),
    };
    for (const DeviceEvent& record : posted)
        queue.post(record);
    const std::vector<DeviceEvent> expected = {
        canOpen(20001),    {DeviceEvent::Added, 20010, 0}, canOpen(20003, 2),
        canOpen(20001, 2), {DeviceEvent::Added, 20010, 0}, {DeviceEvent::Relisten, 0, 0},
    };
    EXPECT_EQ(queue.take(100), expected);

    // Once taken, a record of the same instrument is queued again.
    queue.post(canOpen(20001));
    EXPECT_EQ(queue.take(100), std::vector<DeviceEvent>{canOpen(20001)});
}

// The loop takes a batch per wake-up and is woken again while records
// remain; a bound of 0 still takes one.
TEST(DeviceEventQueue, BatchesLeaveTheEventSetWhileRecordsRemain)
{
    DeviceEventQueue queue;
    EXPECT_FALSE(signalled(queue.event()));
    for (uint32_t serial = 1; serial <= 5; ++serial)
        queue.post(canOpen(serial));
    EXPECT_TRUE(signalled(queue.event()));

    EXPECT_EQ(queue.take(2), (std::vector<DeviceEvent>{canOpen(1), canOpen(2)}));
    EXPECT_TRUE(signalled(queue.event()));
    EXPECT_EQ(queue.take(0), std::vector<DeviceEvent>{canOpen(3)});
    EXPECT_TRUE(signalled(queue.event()));
    EXPECT_EQ(queue.take(10), (std::vector<DeviceEvent>{canOpen(4), canOpen(5)}));
    EXPECT_FALSE(signalled(queue.event()));
    EXPECT_TRUE(queue.take(10).empty());
}

TEST(DeviceEventQueue, AnIgnoredRemovalIsIgnoredOnce)
{
    DeviceEventQueue queue;
    queue.ignoreRemoval(20011);
    EXPECT_FALSE(queue.takeIgnoredRemoval(20010));
    EXPECT_TRUE(queue.takeIgnoredRemoval(20011));
    EXPECT_FALSE(queue.takeIgnoredRemoval(20011));
}

} // namespace
