// Measures what queued messages hold beyond their own bytes: replies of a
// 16-byte payload, packed into a queue's blocks (resident memory before and
// after), and messages kept as they came (the Message object, malloc's
// rounding and header of its buffer, the queue's slot: the C library's count
// of allocated bytes before and after). Prints the figures beside the constants
// that the connection accounts use.
//
//   MessageCostBench [messages]
#include "platform/Message.h"
#include "platform/MessageQueue.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using Qorvan::ZAMP::MessageQueue;

namespace {

// The process's resident bytes.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// Bytes per message of that payload, queued count times: of the heap, and
// of resident memory, which counts the blocks of packed messages too.
struct PerMessage {
    double heap;
    double resident;
};

PerMessage perMessage(long count, uint32_t payloadSize)
{
    const std::vector<uint8_t> payload(payloadSize);
    MessageQueue queue;
    const size_t heapBefore = mallinfo2().uordblks;
    const double residentBefore = residentBytes();
    for (long i = 0; i < count; ++i)
        queue.push(std::unique_ptr<Message>(Message::createResponse(1, 0, payloadSize, payload.data())));
    return {double(mallinfo2().uordblks - heapBefore) / double(count),
            (residentBytes() - residentBefore) / double(count)};
}

} // namespace

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const PerMessage packed = perMessage(count, 16);
    std::printf("%ld packed messages of 32 bytes: %.1f bytes of heap and %.1f resident each (counted: %.1f)\n",
                count, packed.heap, packed.resident,
                double(MessageQueue::blockBytes + MessageQueue::blockOverhead) / (MessageQueue::blockBytes / 32));
    const uint32_t kept = MessageQueue::packedUpTo + 1;
    const double own = perMessage(count / 10, kept).heap;
    std::printf("%ld messages of %zu bytes kept as they came: %.1f bytes of heap each, %.1f beyond their bytes "
                "(counted: %llu)\n",
                count / 10, sizeof(MessageHeader) + kept, own, own - double(sizeof(MessageHeader) + kept),
                static_cast<unsigned long long>(MessageQueue::messageOverhead));
    return 0;
}
