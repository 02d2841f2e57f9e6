/*
 * Gives every request the next id of its connection and finds the answer by reading the stream
 * until a response carries that id. Messages that come first go to the caller's handler, or are
 * dropped without one. Sending takes a lock but reading takes none, so one thread at a time may
 * read.
 */
#include "bench/scopebench/Client.h"

#include "bench/harness/Failure.h"
#include "bench/scopebench/ScopeRequests.h"
#include "tests/system/LoopbackSockets.h"

#include <string>

namespace bench {

Descriptor connectTo(uint16_t port)
{
    Descriptor fd(systest::connectLoopback(port));
    if (!fd.valid())
        fail("cannot connect to port " + std::to_string(port));
    return fd;
}

uint32_t Client::send(uint32_t command, const systest::Bytes& payload)
{
    // Covers the id and the write, so two senders neither share an id nor mix their bytes.
    std::lock_guard<std::mutex> lock(sendMutex_);
    const uint32_t id = nextId_++;
    const systest::Bytes bytes = systest::message(command, 0x40, 0, id, payload);
    if (!systest::sendAll(fd_.get(), bytes.data(), bytes.size()))
        fail("cannot send to the server");
    return id;
}

Received Client::awaitResponse(uint32_t id, const std::function<void(const Received&)>& seen)
{
    // One deadline for the whole wait: other messages do not push it back.
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
        Received message = reader_.nextBefore(deadline);
        if (message.kind() == 2 && message.id == id) {
            if (message.status != 0)
                fail("request " + std::to_string(message.command) + " failed with status " +
                     std::to_string(message.status));
            return message;
        }
        if (seen)
            seen(message);
    }
}

} // namespace bench
