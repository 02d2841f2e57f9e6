// The information reply 0x400: the instrument's record, its capabilities
// and verify data, and the records of the instruments a combined instrument
// contains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

constexpr uint32_t vendorId = 0x5156;
constexpr uint64_t driverVersion = 0x0003000100000000; // 3.1.0.0
constexpr uint64_t firmwareS2 = 0x000100040000000C; // 1.4.0.12
constexpr uint32_t calibrationDate = 0x07E8030F;

Wire vector(const std::vector<double>& values)
{
    Wire wire;
    wire.u32(static_cast<uint32_t>(values.size()));
    for (const double value : values)
        f64(wire, value);
    return wire;
}

Wire deviceRecord(uint32_t serial, uint32_t product, const char* prefix, const char* shortest, const char* suffix,
                  uint64_t firmware, uint32_t calibration, uint64_t driver = driverVersion)
{
    return Wire().blob(Wire()
                           .u32(serial)
                           .u32(product)
                           .u32(vendorId)
                           .str(prefix)
                           .str(shortest)
                           .str(suffix)
                           .u64(driver)
                           .u64(firmware)
                           .u32(calibration));
}

// Properties 79 and 76, then the verify data: byte i is serial + i.
Wire verifyInfo(uint32_t serial, uint32_t product, uint32_t dataBytes = 16)
{
    Wire data;
    for (uint32_t i = 0; i < dataBytes; ++i)
        data.u8(static_cast<uint8_t>(serial + i));
    return Wire().blob(Wire().u32(serial ^ 0x5A5A5A5A).u32(product).blob(data));
}

// The scope part of the S2 model with that many channels.
Wire scopePartS2(uint16_t channels, double dataRate)
{
    Wire part;
    part.u16(channels).u16(1).u16(1);
    part.u32(3); // stream and block
    part.u32(4).u8(8).u8(12).u8(14).u8(16); // resolutions
    part.u32(4).u8(0x30); // 14 and 16 bits enhanced
    part.u32(3).u32(1); // clock sources and outputs
    part.u64(2097152).u64(1048576); // record length maxima, block and stream
    part.append(vector({100e6, 50e6, 6.25e6, 390625}));
    part.append(vector({10e6, 5e6, 3.125e6, 390625}));
    part.append(vector({1, 1, 1, 1}));
    part.append(vector({1, 1, 1, 1}));
    part.u32(1); // segment count maximum
    part.u64(0); // no hold-off
    f64(part, dataRate);
    part.append(vector({10e6})); // clock source 1
    part.append(vector({})); // no clock output 4
    return Wire().blob(part);
}

Wire channelPartS2()
{
    const std::vector<double> ranges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
    Wire part;
    part.u64(3).u8(0);
    part.append(vector(ranges)).append(vector(ranges)).append(vector({})).append(vector({})).append(vector({}));
    part.u64(0x7F).u32(15);
    for (unsigned b = 0; b < 15; ++b)
        part.u32(b == 5 || b == 6 ? 7 : 0); // only the pulse widths have conditions
    f64(part, 1e6);
    part.append(vector({20e6, 100e6}));
    part.u32(1).u8(0).u8(0);
    f64(part, 0.0);
    f64(part, 0.0);
    return Wire().blob(part);
}

Wire triggerInfosS2()
{
    return Wire().blob(Wire().u32(0x1001).str("EXT 1").u64(3)).blob(Wire().u32(0x2001).str("EXT 1").u64(7));
}

// The information blob of an S2 instrument.
Wire infoBlobS2(uint32_t serial, uint32_t product, uint16_t channels, double dataRate)
{
    Wire capabilities = scopePartS2(channels, dataRate);
    for (uint16_t c = 0; c < channels; ++c)
        capabilities.append(channelPartS2());
    capabilities.append(triggerInfosS2());
    return Wire().blob(Wire().blob(capabilities).append(verifyInfo(serial, product)));
}

Wire record20001()
{
    return deviceRecord(20001, 18, "Qorvan QS2", "QS2", "-100", firmwareS2, calibrationDate);
}

class OscilloscopeInfoTest : public ScopeTest {
protected:
    std::vector<uint8_t> info()
    {
        const std::unique_ptr<Message> reply = ask(0x400);
        EXPECT_EQ(0x400u, reply->command());
        EXPECT_EQ(MessageKind::Response, reply->kind());
        EXPECT_EQ(0u, reply->status());
        return payloadOf(*reply);
    }

    // 30001, made of 1001 and 1002.
    static void combine()
    {
        const QvHandle members[] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE),
                                    LstOpenDevice(QV_IDKIND_SERIAL, 1002, QV_DEVICETYPE_OSCILLOSCOPE)};
        ASSERT_NE(0u, LstCreateCombinedDevice(members, 2));
    }
};

TEST_F(OscilloscopeInfoTest, TheReplyOfAnInstrumentThatIsNotCombined)
{
    attach();
    EXPECT_EQ(Wire().append(record20001()).append(infoBlobS2(20001, 18, 2, 20e6)).u32(0).bytes(), info());
}

// The connection's data-rate limit caps the instrument's figure.
class OscilloscopeDataRateTest : public OscilloscopeInfoTest, public ::testing::WithParamInterface<double> { };

TEST_P(OscilloscopeDataRateTest, TheDataRateIsCappedByTheConnectionsLimit)
{
    attach(20001, GetParam());
    EXPECT_EQ(Wire().append(record20001()).append(infoBlobS2(20001, 18, 2, std::min(GetParam(), 20e6))).u32(0).bytes(),
              info());
}

INSTANTIATE_TEST_SUITE_P(Limits, OscilloscopeDataRateTest, ::testing::Values(20e6, 5e6, 0.0));

// The combined instrument's record and capabilities (its first member's but
// four channels and the summed data rate), then each member's record and
// information.
TEST_F(OscilloscopeInfoTest, TheReplyOfACombinedInstrumentHoldsItsInstruments)
{
    combine();
    attach(30001);
    const Wire contained =
        Wire()
            .append(deviceRecord(1001, 32, "Qorvan QS2C", "QS2C", "-100", firmwareS2, calibrationDate))
            .append(infoBlobS2(1001, 32, 2, 20e6))
            .append(deviceRecord(1002, 32, "Qorvan QS2C", "QS2C", "-100", firmwareS2, calibrationDate))
            .append(infoBlobS2(1002, 32, 2, 20e6));
    const Wire expected = Wire()
                              .append(deviceRecord(30001, 2, "Qorvan QC", "QC", "-4", 0, 0))
                              .append(infoBlobS2(30001, 2, 4, 40e6))
                              .blob(contained);
    EXPECT_EQ(expected.bytes(), info());
    // Each member's handle was closed with its records: the reply can be made
    // again.
    EXPECT_EQ(expected.bytes(), info());
}

// A failure in the block of contained instruments only empties it.
TEST_F(OscilloscopeInfoTest, AFailureAmongTheContainedInstrumentsEmptiesTheirBlock)
{
    combine();
    attach(30001);
    ScopeCallLog::failMeasureModesCall(2); // the first member's
    EXPECT_EQ(Wire()
                  .append(deviceRecord(30001, 2, "Qorvan QC", "QC", "-4", 0, 0))
                  .append(infoBlobS2(30001, 2, 4, 40e6))
                  .u32(0)
                  .bytes(),
              info());
}

// 24584 streams only and reports none of its versions.
TEST_F(OscilloscopeInfoTest, AnInstrumentWithoutBlockModeReportsNoBlockLimits)
{
    attach(24584);
    Wire scopePart;
    scopePart.u16(2).u16(0).u16(0).u32(1);
    scopePart.u32(2).u8(8).u8(12).u32(2).u8(0x00);
    scopePart.u32(3).u32(1).u64(0).u64(1048576);
    scopePart.append(vector({})).append(vector({10e6, 5e6})).append(vector({})).append(vector({1, 1}));
    scopePart.u32(0).u64(0);
    f64(scopePart, 10e6);
    scopePart.append(vector({10e6})).append(vector({}));

    // Couplings 1 and 4 have ranges, 2, 8 and 16 none; channel 1 has no trigger.
    const auto channelPart = [](uint64_t kinds) {
        Wire part;
        part.u64(5).u8(1);
        part.append(vector({0.2, 2, 20}))
            .append(vector({}))
            .append(vector({0.01, 0.1, 1}))
            .append(vector({}))
            .append(vector({}));
        part.u64(kinds).u32(15);
        for (unsigned b = 0; b < 15; ++b)
            part.u32(0);
        f64(part, 1e6);
        part.append(vector({5e6}));
        part.u32(2).u8(0).u8(0);
        f64(part, 0.0);
        f64(part, 0.0);
        return Wire().blob(part);
    };
    const Wire capabilities = Wire().blob(scopePart).append(channelPart(0x3)).append(channelPart(0));
    const Wire expected = Wire()
                              .append(deviceRecord(24584, 40, "Qorvan QX", "QX", "-10", 0, 0, 0))
                              .blob(Wire().blob(capabilities).append(verifyInfo(24584, 40, 0)))
                              .u32(0);
    EXPECT_EQ(expected.bytes(), info());
}

TEST_F(OscilloscopeInfoTest, AFailingDataRateFailsTheReply)
{
    attach();
    simulate("fail ObjIO -1");
    EXPECT_EQ("ObjIO 81 failed", refusal<std::runtime_error>(0x400));
    simulate("fail ScpGetResolutions -3");
    EXPECT_EQ("Invalid handle", refusal<LibQorvan::InvalidHandleException>(0x400));
}

} // namespace
