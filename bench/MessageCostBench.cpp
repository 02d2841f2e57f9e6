// Measures what a queued message holds of the heap beyond its own bytes (the
// Message object, malloc's rounding and header of its buffer, the queue's
// slot): queues a million replies of a 16-byte payload and reads the C
// library's count of allocated bytes before and after.
// Prints the figure beside the constant that the connection accounts use.
//
//   MessageCostBench [messages]
#include "platform/Message.h"
#include "platform/MessageQueue.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using Qorvan::ZAMP::MessageQueue;

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const uint8_t payload[16] = {};
    MessageQueue queue;
    const size_t before = mallinfo2().uordblks;
    for (long i = 0; i < count; ++i)
        queue.push(std::unique_ptr<Message>(Message::createResponse(1, 0, sizeof payload, payload)));
    const size_t after = mallinfo2().uordblks;
    const double perMessage = double(after - before) / double(count);
    const double messageBytes = double(sizeof(MessageHeader) + sizeof payload);
    std::printf("%ld messages of %.0f bytes: %.1f bytes of heap each, %.1f beyond their bytes (counted: %llu)\n",
                count, messageBytes, perMessage, perMessage - messageBytes,
                static_cast<unsigned long long>(MessageQueue::messageOverhead));
    return 0;
}
