/*
 * Turns each 16-byte message it receives into an empty reply and sends it back, until receiving or
 * sending fails.
 */
#include "bench/serverbench/Echo.h"

#include "tests/system/LoopbackSockets.h"

#include <cstring>

namespace bench {

void Echo::serve(int fd) const
{
    cpus_.pinThread(0, cpu_);
    uint8_t message[16];
    while (systest::receiveAll(fd, message, sizeof message)) {
        message[4] = 0x80;
        // A payload size of 0, so that roundTrip() reads nothing after the header.
        std::memset(message + 12, 0, 4);
        if (!systest::sendAll(fd, message, sizeof message))
            break;
    }
}

} // namespace bench
