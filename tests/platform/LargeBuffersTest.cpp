/*
 * Checks a cache of page-rounded memory mappings that is limited by a number of bytes, first by
 * itself through take, give and grow, then through the messages that store their bytes in it.
 * Tests with a LargeBuffers object of their own start from an empty cache, while takeBuffer,
 * giveBuffer and the messages work on a shared one. A Block is a plain handle: whoever took it
 * gives it back once and must not touch its memory afterwards, as it may be unmapped or handed out
 * again.
 */
#include "platform/LargeBuffers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/Sanitizers.h"

namespace {

constexpr size_t KiB = 1024;

// msync() fails when part of the range is not mapped, so this asks about the mapping without
// reading memory that might be gone.
bool mapped(const LargeBuffers::Block& block)
{
    return msync(block.data, block.capacity, MS_ASYNC) == 0;
}

bool allZero(const uint8_t* data, size_t size)
{
    return std::all_of(data, data + size, [](uint8_t byte) { return byte == 0; });
}

} // namespace

// A kept buffer serves only a request of its own capacity, so that what its
// owner counts (capacityFor the size asked) is what it holds.
TEST(LargeBuffersTest, AFreedBufferServesTheNextRequestOfItsCapacity)
{
    // With pages of 4 KiB, the 300 KiB + 5 bytes taken below need 76 pages, which is 304 KiB.
    const size_t capacity = 304 * KiB;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    struct Case {
        size_t size;
        bool reused;
    } cases[] = {
        {capacity + 1, false},         // too small
        {capacity - 4 * KiB, false},   // a page too large
        {capacity / 2, false},         // twice what is asked
        {capacity - 4 * KiB + 1, true},
        {capacity, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LargeBuffers buffers(1024 * KiB);
        const LargeBuffers::Block first = buffers.take(300 * KiB + 5, false);
        ASSERT_EQ(first.capacity, capacity);
        buffers.give(first);
        EXPECT_EQ(buffers.cachedBytes(), capacity);
        const LargeBuffers::Block block = buffers.take(c.size, false);
        // Comparing addresses is enough: while the first buffer waits in the cache it stays
        // mapped, so a new mapping cannot lie at the same place. For example, 300 KiB + 1 needs 76
        // pages again and gets it back, while 300 KiB needs only 75 and gets a new one.
        EXPECT_EQ(block.data == first.data, c.reused);
        EXPECT_EQ(block.capacity, (c.size + page - 1) / page * page);
        EXPECT_EQ(buffers.cachedBytes(), c.reused ? 0 : capacity);
        buffers.give(block);
    }
}

// A message counts at the capacity it was given, also where a kept buffer of
// twice its size waits in the shared cache.
TEST(LargeBuffersTest, AMessageCountsTheCapacityItHolds)
{
    constexpr uint32_t payload = 16 * 1024 * KiB + 1;
    const LargeBuffers::Block large = LargeBuffers::takeBuffer(32 * 1024 * KiB, false);
    LargeBuffers::giveBuffer(large);
    const std::unique_ptr<Message> message(Message::createUnfilled(MessageKind::Response, 1, 0x40D, payload));
    // The 16 bytes beside the payload count as well. Together they make 16 MiB + 17 bytes, which
    // runs just past a page border and so takes one more page of 4 KiB.
    const size_t expected = LargeBuffers::capacityFor(16 + payload);
    EXPECT_EQ(message->capacity(), expected);
    if (LargeBuffers::isCached(expected)) {
        EXPECT_EQ(expected, 16 * 1024 * KiB + 4 * KiB) << "whole pages";
    }
    EXPECT_EQ(Qorvan::ZAMP::MessageQueue::costOf(*message), expected + Qorvan::ZAMP::MessageQueue::messageOverhead);
    // The cost worked out from the size alone equals the one read from the message. That holds
    // only as long as a message is not given a kept buffer larger than it needs, such as the 32
    // MiB one above.
    EXPECT_EQ(Qorvan::ZAMP::MessageQueue::costOf(16 + payload), Qorvan::ZAMP::MessageQueue::costOf(*message));
}

TEST(LargeBuffersTest, BeyondTheBoundTheOldestAreUnmapped)
{
    LargeBuffers buffers(256 * KiB);
    LargeBuffers::Block blocks[5];
    // All five are taken before the first is given back, so they are five separate mappings.
    // Together they make 320 KiB, one buffer more than the bound of 256 KiB, and the one given
    // back first has to go.
    for (LargeBuffers::Block& block : blocks)
        block = buffers.take(64 * KiB, false);
    for (const LargeBuffers::Block& block : blocks)
        buffers.give(block);
    EXPECT_EQ(buffers.cachedBytes(), 256 * KiB);
    EXPECT_FALSE(mapped(blocks[0]));
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(mapped(blocks[i])) << i;

    // A buffer larger than the whole bound is not kept, and pushes out nothing.
    const LargeBuffers::Block large = buffers.take(512 * KiB, false);
    buffers.give(large);
    EXPECT_FALSE(mapped(large));
    EXPECT_EQ(buffers.cachedBytes(), 256 * KiB);
    // This is now the oldest kept buffer, so it would be the first to go if the large one had
    // pushed anything out.
    EXPECT_TRUE(mapped(blocks[1]));
}

TEST(LargeBuffersTest, GrowthKeepsTheBytes)
{
    LargeBuffers buffers(4096 * KiB);
    // This buffer waits in the cache for the first case to grow into; no kept buffer has the
    // capacity that the second case asks for.
    const LargeBuffers::Block cached = buffers.take(400 * KiB, false);
    buffers.give(cached);
    struct Case {
        const char* name;
        size_t size;
        bool intoCached;
    } cases[] = {
        {"into a cached buffer of its capacity", 400 * KiB, true},
        {"into a new mapping", 1024 * KiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBuffers::Block block = buffers.take(64 * KiB, false);
        for (size_t i = 0; i < block.capacity; ++i)
            block.data[i] = uint8_t(i * 7);
        const size_t filled = block.capacity;
        // The old block is used up by this call: only the returned one may be written or given
        // back, so the old capacity is saved first.
        block = buffers.grow(block, c.size);
        EXPECT_EQ(block.capacity, LargeBuffers::capacityFor(c.size));
        // Elsewhere the mapping moves with its pages.
        if constexpr (Sanitizers::thread) {
            EXPECT_EQ(block.data == cached.data, c.intoCached);
        }
        size_t wrong = 0;
        for (size_t i = 0; i < filled; ++i)
            wrong += block.data[i] != uint8_t(i * 7);
        EXPECT_EQ(wrong, 0u);
        std::memset(block.data, 1, c.size); // the grown room is writable
        buffers.give(block);
    }
}

TEST(LargeBuffersTest, AReusedBufferIsZeroedWhenAsked)
{
    LargeBuffers buffers(1024 * KiB);
    const LargeBuffers::Block used = buffers.take(128 * KiB, false);
    std::memset(used.data, 0xAB, used.capacity);
    buffers.give(used);
    const LargeBuffers::Block zeroed = buffers.take(128 * KiB, true);
    // A fresh mapping comes zeroed from the system and would pass the next check by itself, so the
    // test first makes sure that it got the dirty buffer.
    ASSERT_EQ(zeroed.data, used.data);
    EXPECT_TRUE(allZero(zeroed.data, 128 * KiB));
    buffers.give(zeroed);
}

// Records are built on an instrument's thread and freed on the thread that
// writes them out.
TEST(LargeBuffersTest, BuffersTakenOnOneThreadAreGivenBackOnAnother)
{
    LargeBuffers buffers(512 * KiB);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LargeBuffers::Block> passed;
    bool done = false;
    std::thread freeing([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The thread can wake to an empty queue only once done is set, so buffers still queued
            // at that moment are freed before it returns.
            changed.wait(lock, [&] { return done || !passed.empty(); });
            if (passed.empty())
                return;
            const LargeBuffers::Block block = passed.front();
            passed.pop_front();
            // The queue is unlocked while the buffer is given back, so that this call can overlap
            // a take on the other thread and the cache has to do its own locking.
            lock.unlock();
            block.data[block.capacity - 1] = 1;
            buffers.give(block);
            lock.lock();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Sizes go round 64, 128 and 192 KiB while zeroing alternates, so six rounds cover every
        // pairing of the two.
        const LargeBuffers::Block block = buffers.take(64 * KiB * size_t(1 + i % 3), i % 2 == 0);
        block.data[0] = 1;
        std::lock_guard<std::mutex> lock(mutex);
        passed.push_back(block);
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_one();
    }
    freeing.join();
    EXPECT_LE(buffers.cachedBytes(), 512 * KiB);
}

TEST(LargeBuffersTest, AMessageReceivedInPartsKeepsItsBytesAcrossGrowth)
{
    const uint32_t payloadSize = 3 * 1024 * 1024;
    std::unique_ptr<Message> message(std::make_unique<Message>(
        MessageHeader{1, 0x40, 0, 0, 2, payloadSize}, 1000));
    uint32_t filled = 0;
    // From malloc into a large buffer, then within large buffers.
    for (uint32_t room : {1000u, 40000u, 70000u, 1024u * 1024u, payloadSize}) {
        SCOPED_TRACE(room);
        // Only the room grows; payloadSize() reports the announced 3 MiB from the start, so bytes
        // at or beyond the room must not be touched yet.
        message->growPayloadRoom(room);
        for (; filled < room; ++filled)
            message->payload()[filled] = uint8_t(filled * 13);
        uint32_t wrong = 0;
        // Filling goes on where the last step stopped, but the check starts at 0 again, so bytes
        // written before each move are compared after it.
        for (uint32_t i = 0; i < filled; ++i)
            wrong += message->payload()[i] != uint8_t(i * 13);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(message->command(), 1u);
        EXPECT_EQ(message->payloadSize(), payloadSize);
    }
}

TEST(LargeBuffersTest, AZeroedMessageIsZeroInAReusedBuffer)
{
    const uint32_t payloadSize = 200 * 1024;
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<Message> used(Message::createUnfilled(MessageKind::Event, 0, 1, payloadSize));
        // The message ends with the round and returns its buffer full of 0xCD, ready for a later
        // message of the same size.
        std::memset(used->payload(), 0xCD, payloadSize);
    }
    std::unique_ptr<Message> zeroed(Message::createEvent(1, payloadSize));
    EXPECT_TRUE(allZero(zeroed->payload(), payloadSize));
    MessageHeader header{1, 0x40, 0, 0, 2, payloadSize};
    Message received(header);
    EXPECT_TRUE(allZero(received.payload(), payloadSize));
}
