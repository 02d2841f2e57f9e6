/*
 * Checks the byte layout and the limits of Message. Each factory builds a 16-byte header with its
 * payload directly behind it in one buffer, and the tests compare those raw bytes as well as the
 * accessors. Request ids come from the global g_nextMessageId, which some tests set first to make
 * ids predictable. The remaining tests cover zeroed payloads, the size limit, headers taken from
 * outside and copying.
 */
#include "platform/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/platform/ErrorText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the header as it lies in memory, so a comparison covers byte order and reserved bytes
// that the accessors would not show.
Bytes headerBytes(const Message& message)
{
    return Bytes(message.data(), message.data() + sizeof(MessageHeader));
}

// The text is compared whole, so the expected string has to match the thrown one letter for
// letter.
void expectTooLarge(const std::function<void()>& build)
{
    EXPECT_EQ(errorTextOf<std::runtime_error>(build), "Message to large");
}

} // namespace

TEST(MessageTest, FactoriesWriteTheirHeaderBytes)
{
    // The request case takes its id from this counter, so 0x01020304 shows up as 04 03 02 01 at
    // offset 8.
    g_nextMessageId = 0x01020304;
    // In the expected bytes, offset 4 holds the kind in its top two bits and the status flag in
    // its lowest: 0x40 request, 0x80 response, 0x81 response with status, 0xC0 event. The status
    // sits at offset 6, so 0x1234 becomes 34 12, and the payload size at offset 12.
    struct Case {
        const char* name;
        std::unique_ptr<Message> message;
        Bytes header;
    } cases[] = {
        {"request", std::unique_ptr<Message>(Message::createRequest(0x205)),
         {0x05, 0x02, 0, 0, 0x40, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
        {"response", std::unique_ptr<Message>(Message::createResponse(0xA1B2C3D4, 0x10A)),
         {0x0A, 0x01, 0, 0, 0x80, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0}},
        {"status 3", std::unique_ptr<Message>(Message::createStatusResponse(7, 0x400, 3)),
         {0x00, 0x04, 0, 0, 0x81, 0, 0x03, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"status 0x1234", std::unique_ptr<Message>(Message::createStatusResponse(7, 0x400, 0x1234)),
         {0x00, 0x04, 0, 0, 0x81, 0, 0x34, 0x12, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"status 0", std::unique_ptr<Message>(Message::createStatusResponse(7, 0x400, 0)),
         {0x00, 0x04, 0, 0, 0x80, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"event", std::unique_ptr<Message>(Message::createEvent(0x300, 3, "abc")),
         {0x00, 0x03, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headerBytes(*c.message), c.header);
    }
    EXPECT_EQ(cases[0].message->kind(), MessageKind::Request);
    EXPECT_EQ(cases[1].message->kind(), MessageKind::Response);
    EXPECT_EQ(cases[2].message->status(), 3);
    EXPECT_TRUE(cases[2].message->hasStatus());
    EXPECT_FALSE(cases[4].message->hasStatus());
    EXPECT_EQ(cases[5].message->kind(), MessageKind::Event);
    EXPECT_EQ(cases[5].message->id(), 0u);
}

TEST(MessageTest, StatusResponseWithStatusZeroIsAPlainResponse)
{
    std::unique_ptr<Message> plain(Message::createResponse(9, 0x501, 2, "xy"));
    std::unique_ptr<Message> status(Message::createStatusResponse(9, 0x501, 0, 2, "xy"));
    // Must hold before the memcmp, which would otherwise read past the shorter buffer.
    ASSERT_EQ(plain->size(), status->size());
    EXPECT_EQ(std::memcmp(plain->data(), status->data(), plain->size()), 0);
}

TEST(MessageTest, PayloadFollowsTheHeaderInOneBuffer)
{
    std::unique_ptr<Message> empty(Message::createEvent(1));
    EXPECT_EQ(empty->size(), 16u);
    EXPECT_EQ(empty->payloadSize(), 0u);

    const char text[] = "payload";
    // Size 7 leaves out the terminator of the literal, so the buffer is 16 + 7 = 23 bytes.
    std::unique_ptr<Message> message(Message::createResponse(1, 2, 7, text));
    EXPECT_EQ(message->size(), 23u);
    EXPECT_EQ(message->payloadSize(), 7u);
    EXPECT_EQ(message->payload(), message->data() + 16);
    EXPECT_EQ(std::memcmp(message->payload(), text, 7), 0);
}

// Heap memory that was just freed is handed out again; a payload the caller
// fills in place must not show any of it.
TEST(MessageTest, PayloadToBeFilledInPlaceStartsZeroed)
{
    constexpr uint32_t size = 4000;
    // Each round frees its buffer at the closing brace, leaving the 0xAA pattern in memory that an
    // allocation of the same size is likely to get.
    for (int i = 0; i < 8; ++i) {
        std::unique_ptr<Message> dirty(Message::createEvent(1, size));
        std::memset(dirty->payload(), 0xAA, size);
    }
    std::unique_ptr<Message> message(Message::createEvent(1, size));
    // Built from a header alone, the message sizes its payload from the last field, here 4000, and
    // has to zero it as well.
    std::unique_ptr<Message> received(new Message(MessageHeader{1, 0x80, 0, 0, 5, size}));
    for (const Message* m : {message.get(), received.get()}) {
        const uint8_t* payload = m->payload();
        EXPECT_TRUE(std::all_of(payload, payload + size, [](uint8_t b) { return b == 0; }));
    }
}

TEST(MessageTest, RequestIdsCountUpAndWrap)
{
    // nextId returns the value before counting up, so a counter of 0 gives 0 and then 1. After
    // 0xFFFFFFFF it wraps to 0, which makes 0 a valid request id too; it cannot serve to tell
    // events from requests.
    g_nextMessageId = 0;
    std::unique_ptr<Message> first(Message::createRequest(0));
    std::unique_ptr<Message> second(Message::createRequest(0));
    EXPECT_EQ(first->id(), 0u);
    EXPECT_EQ(second->id(), 1u);

    g_nextMessageId = 0xFFFFFFFF;
    EXPECT_EQ(Message::nextId(), 0xFFFFFFFFu);
    EXPECT_EQ(Message::nextId(), 0u);
}

TEST(MessageTest, RequestIdsAreUniqueAcrossThreads)
{
    constexpr int threadCount = 4;
    constexpr int perThread = 5000;
    // Sized before the threads start, and each thread appends only to its own list, so the test
    // needs no lock of its own.
    std::vector<std::vector<uint32_t>> ids(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i)
                ids[t].push_back(Message::nextId());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Two threads given the same id would collapse into one entry, leaving fewer than 4 x 5000 =
    // 20000.
    std::set<uint32_t> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t{threadCount * perThread});
}

// The payload pointer names only a few bytes: a size check that came after
// the allocation and copy would read far past them.
TEST(MessageTest, OversizedPayloadIsRefusedBeforeAnything)
{
    const char small[4] = {};
    // The first size is one past the limit. The second would wrap if the header were added in 32
    // bits: 0xFFFFFFFF + 16 gives 15.
    for (uint32_t size : {Message::maxPayloadSize + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        expectTooLarge([&] { delete Message::createRequest(1, size, small); });
        expectTooLarge([&] { delete Message::createResponse(1, 1, size, small); });
        expectTooLarge([&] { delete Message::createStatusResponse(1, 1, 1, size, small); });
        expectTooLarge([&] { delete Message::createEvent(1, size, small); });
        expectTooLarge([&] { Message received(MessageHeader{1, 0x40, 0, 0, 1, size}); });
    }
}

TEST(MessageTest, LargestPayloadIsAccepted)
{
    // With the refusal of maxPayloadSize + 1 above, this fixes the limit as inclusive. Reading the
    // last byte checks that the buffer reaches that far.
    std::unique_ptr<Message> message(Message::createEvent(1, Message::maxPayloadSize));
    EXPECT_EQ(message->payloadSize(), Message::maxPayloadSize);
    EXPECT_EQ(message->size(), 16u + Message::maxPayloadSize);
    EXPECT_EQ(message->payload()[Message::maxPayloadSize - 1], 0);
}

TEST(MessageTest, ReceivedHeaderIsTakenAsItComes)
{
    // 0x3E has its top two bits and its lowest bit clear, so the kind reads as 0 and there is no
    // status, although the status field holds 9. The constructor neither rejects nor corrects such
    // a header.
    MessageHeader header{0x12345678, 0x3E, 0x55, 0x0009, 42, 3};
    Message message(header);
    EXPECT_EQ(std::memcmp(message.data(), &header, sizeof header), 0);
    EXPECT_EQ(static_cast<int>(message.kind()), 0);
    EXPECT_EQ(message.command(), 0x12345678u);
    EXPECT_EQ(message.id(), 42u);
    EXPECT_EQ(message.payloadSize(), 3u);
    EXPECT_FALSE(message.hasStatus());
    EXPECT_EQ(message.status(), 0) << "status field without the status flag";
}

TEST(MessageTest, CopyDuplicatesTheBuffer)
{
    std::unique_ptr<Message> original(Message::createStatusResponse(5, 6, 2, 4, "abcd"));
    Message copy(*original);
    // A shared buffer would make the comparisons below pass trivially, so the pointers are checked
    // first.
    ASSERT_NE(copy.data(), original->data());
    ASSERT_EQ(copy.size(), original->size());
    EXPECT_EQ(std::memcmp(copy.data(), original->data(), copy.size()), 0);
    copy.payload()[0] = 'z';
    EXPECT_EQ(original->payload()[0], 'a');
}
