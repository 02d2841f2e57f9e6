#include "server/OpenRequest.h"

#include "platform/DataUnpacker.h"
#include "platform/Message.h"

OpenRequest::OpenRequest(const Message& message)
{
    DataUnpacker in(message.payload(), message.payloadSize());
    serialNumber = in.getUInt32();
    const uint8_t bit = in.getUInt8();
    keyLength = in.getUInt32();
    DataUnpacker::checkRange(message.payloadSize(), in.position(), keyLength);
    // One bit in the 64 bits of the library's mask; none for a bit number
    // beyond them.
    authenticationMethods = bit < 64 ? uint64_t{1} << bit : 0;
    key = keyLength != 0 ? message.payload() + in.position() : nullptr;
}
