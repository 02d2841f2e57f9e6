/*
 * Sends one request and reads its reply with blocking calls, and times a series of such trips. The
 * id in the reply is not compared, so a connection must have no other request outstanding when a
 * trip starts.
 */
#include "bench/serverbench/RoundTrip.h"

#include "bench/harness/Stopwatch.h"
#include "tests/system/LoopbackSockets.h"

#include <cstring>
#include <stdexcept>

namespace bench {

bool roundTrip(int fd, uint32_t command, uint32_t id, const std::vector<uint8_t>& requestPayload)
{
    uint8_t message[16] = {};
    const auto requestSize = static_cast<uint32_t>(requestPayload.size());
    std::memcpy(message, &command, 4); // the machine is little-endian, as the protocol
    message[4] = 0x40;
    std::memcpy(message + 8, &id, 4);
    std::memcpy(message + 12, &requestSize, 4);
    if (!systest::sendAll(fd, message, sizeof message)
        || !systest::sendAll(fd, requestPayload.data(), requestPayload.size())
        || !systest::receiveAll(fd, message, sizeof message))
        return false;
    // The same buffer now holds the reply's header, whose last four bytes give the payload size.
    uint32_t size = 0;
    std::memcpy(&size, message + 12, 4);
    // The payload is read and dropped, so that the next trip on this connection starts at a
    // header.
    std::vector<uint8_t> payload(size);
    return systest::receiveAll(fd, payload.data(), size);
}

Samples roundTrips(int fd, int count)
{
    Samples samples;
    for (int i = 0; i < count; ++i) {
        const Stopwatch watch;
        if (!roundTrip(fd, 0, static_cast<uint32_t>(i)))
            throw std::runtime_error("round trip failed");
        samples.add(watch.microseconds());
    }
    return samples;
}

} // namespace bench
