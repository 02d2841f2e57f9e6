#pragma once

#include <cstdint>

class Message;

// The payload of 0x102-0x104, read in place: the serial number, the bit
// number of the authentication method and the key, which points into the
// message. Lengths are checked in 64 bits, so no key length can make the
// check wrap; a short payload throws std::out_of_range
// "DataUnpacker: Out of range".
struct OpenRequest {
    uint32_t serialNumber;
    uint64_t authenticationMethods;
    const uint8_t* key;
    uint32_t keyLength;

    explicit OpenRequest(const Message& message);
};
