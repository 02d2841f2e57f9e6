/*
 * Builds request payloads by chaining field writes on a ByteBuilder, so the order of the calls is
 * the order of the fields. The settings nest blobs: one for the scope, one per channel, then the
 * trigger elements.
 */
#include "tests/system/Requests.h"

#include <bit>

namespace systest {

namespace {

ByteBuilder& f64(ByteBuilder& bytes, double value)
{
    // Keeps the bit pattern; a plain conversion to an integer would turn 0.5 into 0.
    return bytes.u64(std::bit_cast<uint64_t>(value));
}

} // namespace

Bytes openPayload(uint32_t serial, uint8_t method, const std::string& key)
{
    return ByteBuilder().u32(serial).u8(method).str(key);
}

Bytes scopeSettings(int8_t measureModeBit, double sampleFrequency, uint64_t recordLength, bool channelTrigger,
                    const std::vector<bool>& enabled, int triggerPorts, uint8_t resolution)
{
    ByteBuilder scope;
    // The cast lets a negative bit number through: -1 becomes 0xFF.
    scope.u8(static_cast<uint8_t>(measureModeBit)).u8(1).u8(0).u8(resolution); // internal clock, no clock output
    f64(scope, sampleFrequency).u64(recordLength).u32(1);
    f64(scope, 0.0).u64(0); // pre-sample ratio, hold-off
    f64(scope, -1.0); // no time-out
    f64(scope, 0.0); // delay
    f64(scope, 0.0); // clock frequencies
    f64(scope, 0.0);
    const auto channel = [](bool enabled, bool trigger) {
        ByteBuilder bytes;
        bytes.u8(enabled ? 1 : 0).u8(0);
        f64(bytes, 8.0).u8(trigger ? 1 : 0).u8(0);
        for (int i = 0; i < 4; ++i) // levels, hysteresises
            f64(bytes, i < 2 ? 0.5 : 0.05);
        bytes.u8(0);
        f64(bytes, 0.0); // first time
        f64(bytes, 0.0); // bandwidth: none
        f64(bytes, 0.0); // second time
        return bytes.bytes();
    };
    ByteBuilder settings;
    settings.blob(scope);
    // Only channel 0 can get the trigger, whether or not it is enabled.
    for (size_t i = 0; i < enabled.size(); ++i)
        settings.blob(channel(enabled[i], i == 0 && channelTrigger));
    const Bytes element = ByteBuilder().u8(0).u8(0);
    // Two elements per port, so three ports append six blobs and zero ports none.
    for (int i = 0; i < 2 * triggerPorts; ++i)
        settings.blob(element);
    return settings;
}

} // namespace systest
