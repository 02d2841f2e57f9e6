/*
 * Checks the helpers that read raw properties of an instrument: objIO for a 32-bit value,
 * getVerifyData for a block of bytes and getAuthenticationMethods for a listed instrument.
 * getVerifyData asks for the size, property 78, before the data, property 77, and the tests alter
 * or fail either step through the simulator and the probe. A failed property read must be a
 * std::runtime_error that names the step, while getAuthenticationMethods reports the library's
 * status.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "instrument/LibraryStatus.h"
#include "instrument/OpenDevice.h"
#include "instrument/PropertyAccess.h"
#include "tests/instrument/LibraryFixture.h"

namespace {

class PropertyAccessTest : public LibraryTest {
protected:
    static std::unique_ptr<LibQorvan::Device> openScope(uint32_t serialNumber)
    {
        // Offers methods 1 and 4 together, 5 in all, so the same call opens instruments that take
        // no key and those that need it.
        return openDevice(serialNumber, QV_DEVICETYPE_OSCILLOSCOPE, keyMethod | 1, key(), simKeyLength);
    }

    // The simulated verify data: size bytes, byte i = (serial number + i) mod 256.
    static std::vector<uint8_t> simulatedVerifyData(uint32_t serialNumber, size_t size)
    {
        std::vector<uint8_t> data(size);
        // The cast in the loop keeps the low eight bits: 20001 is 78 times 256 plus 33, so its
        // data starts at 33 and byte 15 is 48.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(serialNumber + i);
        return data;
    }

    template <typename Call>
    static void expectRuntimeError(Call call, const char* message)
    {
        // The library's own exceptions are caught first, so that one which is also a
        // std::runtime_error cannot pass as the expected error.
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const LibQorvan::Exception& error) {
            ADD_FAILURE() << "the library's status was consulted: " << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(message, error.what());
        }
    }
};

TEST_F(PropertyAccessTest, ObjIOReadsAThirtyTwoBitPropertyOfTheObject)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(20001);
    EXPECT_EQ(20001u ^ 0x5A5A5A5Au, objIO(device.get(), 79));
    EXPECT_EQ(18u, objIO(device.get(), 76));
}

TEST_F(PropertyAccessTest, ObjIOWithoutAnObjectPassesHandleZero)
{
    // The simulated library has no property 79 without an object.
    expectRuntimeError([] { objIO(nullptr, 79); }, "ObjIO 79 failed");
    EXPECT_EQ(0u, LibraryProbe::lastObjIOHandle());
}

TEST_F(PropertyAccessTest, AFailedObjIOIsReportedWithItsId)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(20001);
    simulate("fail ObjIO -3");
    expectRuntimeError([&] { objIO(device.get(), 76); }, "ObjIO 76 failed");
}

TEST_F(PropertyAccessTest, VerifyDataIsReadInFull)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(20002);
    EXPECT_EQ(simulatedVerifyData(20002, 16), getVerifyData(*device));
}

TEST_F(PropertyAccessTest, AnInstrumentWithoutVerifyDataIsNeverAskedForIt)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(24584);
    EXPECT_TRUE(getVerifyData(*device).empty());
    // Counted from the start of the test, so opening the device must not read property 78 either.
    EXPECT_EQ(1, LibraryProbe::objIOCount(78));
    EXPECT_EQ(0, LibraryProbe::objIOCount(77));
}

TEST_F(PropertyAccessTest, AShortReadGivesOnlyTheBytesRead)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(20001);
    LibraryProbe::setVerifySizeExtra(8); // the size claims 24 bytes; the data has 16
    // If the result were not cut to the length read, eight more bytes would follow and the
    // comparison would fail.
    EXPECT_EQ(simulatedVerifyData(20001, 16), getVerifyData(*device));
}

TEST_F(PropertyAccessTest, VerifyDataFailuresNameTheStepThatFailed)
{
    const std::unique_ptr<LibQorvan::Device> device = openScope(20001);
    simulate("fail ObjIO -1");
    expectRuntimeError([&] { getVerifyData(*device); }, "ObjIO 78 failed");
    // The simulated failure must be spent by now: property 78 has to succeed for the failure at 77
    // to be reached.
    LibraryProbe::setFailingObjIOId(77);
    expectRuntimeError([&] { getVerifyData(*device); }, "Failed to get verify data");
}

TEST_F(PropertyAccessTest, AuthenticationMethodsOfAListedInstrument)
{
    EXPECT_EQ(0x1u, getAuthenticationMethods(20001));
    EXPECT_EQ(0x5u, getAuthenticationMethods(20002));
    EXPECT_EQ(0x4u, getAuthenticationMethods(24584));
    EXPECT_THROW(getAuthenticationMethods(99999), LibQorvan::InvalidDeviceSerialNumberException);
}

TEST_F(PropertyAccessTest, AuthenticationMethodsKeepAllSixtyFourBits)
{
    // Cut to 32 bits, the answer would be 0x5, the instrument's own methods, and the lost bits
    // would not show.
    LibraryProbe::setExtraAuthenticationMethods(uint64_t{1} << 63 | uint64_t{1} << 32);
    EXPECT_EQ(uint64_t{1} << 63 | uint64_t{1} << 32 | 0x5, getAuthenticationMethods(20002));
}

} // namespace
