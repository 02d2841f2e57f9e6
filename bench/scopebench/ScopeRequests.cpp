/*
 * Builds the request payloads and works out the message sizes for a fixed set of four channels.
 */
#include "bench/scopebench/ScopeRequests.h"

#include "tests/system/Requests.h"

#include <vector>

namespace bench {

namespace {

uint64_t roundUpTo8(uint64_t value)
{
    // 5 becomes 12 / 8 * 8 = 8, and 8 stays 8.
    return (value + 7) / 8 * 8;
}

} // namespace

systest::Bytes settings(uint8_t measureModeBit, uint8_t resolution, double sampleFrequency, uint64_t recordLength)
{
    return systest::scopeSettings(static_cast<int8_t>(measureModeBit), sampleFrequency, recordLength,
                                  measureModeBit == 1, std::vector<bool>(kChannels, true), 2, resolution);
}

const systest::Bytes& allChannels()
{
    static const systest::Bytes bits = systest::ByteBuilder().u32(kChannels).u8(kAllChannels);
    return bits;
}

size_t dataMessageSize(uint64_t samples, uint64_t sampleSize)
{
    // Each channel is padded on its own: 5 samples of 1 byte give 16 + 8 + 4 * (8 + 8) = 88.
    return 16 + 8 + kChannels * (8 + roundUpTo8(samples * sampleSize));
}

} // namespace bench
