/*
 * Checks openDevice, which opens an instrument in the simulated library and gives back a wrapper
 * that owns the handle. Successful opens must give the wrapper class for the requested type, and
 * refused ones must throw and leave the instrument free to be opened again. A type without a
 * wrapper class is refused only after the library has opened a handle, so that test uses the probe
 * to check that the handle gets closed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "instrument/Generator.h"
#include "instrument/LibraryStatus.h"
#include "instrument/OpenDevice.h"
#include "instrument/Oscilloscope.h"
#include "tests/instrument/LibraryFixture.h"

namespace {

using OpenDeviceTest = LibraryTest;

TEST_F(OpenDeviceTest, OpensWithoutAKeyWhereMethodBit0IsEnough)
{
    const std::unique_ptr<LibQorvan::Device> device = openDevice(20001, QV_DEVICETYPE_OSCILLOSCOPE, 1, nullptr, 0);
    EXPECT_NE(nullptr, dynamic_cast<LibQorvan::Oscilloscope*>(device.get()));
    EXPECT_EQ(20001u, DevGetSerialNumber(device->handle()));
}

TEST_F(OpenDeviceTest, OpensEachFunctionOfAKeyedInstrumentWithTheKey)
{
    const std::unique_ptr<LibQorvan::Device> scope =
        openDevice(20002, QV_DEVICETYPE_OSCILLOSCOPE, keyMethod, key(), simKeyLength);
    // Opened while the oscilloscope is still held: both functions of one instrument can be open
    // together, each under its own handle.
    const std::unique_ptr<LibQorvan::Device> generator =
        openDevice(20002, QV_DEVICETYPE_GENERATOR, keyMethod, key(), simKeyLength);
    EXPECT_NE(nullptr, dynamic_cast<LibQorvan::Oscilloscope*>(scope.get()));
    EXPECT_NE(nullptr, dynamic_cast<LibQorvan::Generator*>(generator.get()));
    EXPECT_NE(scope->handle(), generator->handle());
}

TEST_F(OpenDeviceTest, RefusedOpensThrowTheLibrarysStatusAndOpenNothing)
{
    // The right key in lower case and of the same length, so that only its content can cause the
    // refusal.
    const uint8_t wrongKey[] = {'q', 'o', 'r', 'v', 'a', 'n', '-', 's', 'i', 'm'};
    // -28, refused authentication, has no class of its own.
    try {
        openDevice(20002, QV_DEVICETYPE_OSCILLOSCOPE, keyMethod, wrongKey, sizeof wrongKey);
        FAIL() << "opened with a wrong key";
    } catch (const LibQorvan::Exception& error) {
        EXPECT_EQ(-28, error.status());
        EXPECT_STREQ("Simulated status -28", error.what());
    }
    EXPECT_THROW(openDevice(24584, QV_DEVICETYPE_OSCILLOSCOPE, 1, nullptr, 0), LibQorvan::Exception)
        << "24584 opens only with the key";
    EXPECT_THROW(openDevice(99999, QV_DEVICETYPE_OSCILLOSCOPE, 1, nullptr, 0),
                 LibQorvan::InvalidDeviceSerialNumberException);
    // A library that refuses the type itself: its status, not the binding's refusal.
    EXPECT_THROW(openDevice(20002, 3, keyMethod, key(), simKeyLength), LibQorvan::InvalidDeviceTypeException);
    // A handle left open by one of the refused calls would keep its function from being opened
    // here.
    EXPECT_TRUE(canOpen(20002, QV_DEVICETYPE_OSCILLOSCOPE | QV_DEVICETYPE_GENERATOR));
    EXPECT_TRUE(canOpen(24584, QV_DEVICETYPE_OSCILLOSCOPE));
}

TEST_F(OpenDeviceTest, ATypeWithoutAWrapperClosesTheOpenedHandleAndIsAnInvalidValue)
{
    // The library opens an oscilloscope whatever type the binding asked for.
    LibraryProbe::setOpenType(QV_DEVICETYPE_OSCILLOSCOPE);
    for (uint32_t type : {0u, 3u, 8u}) {
        SCOPED_TRACE(type);
        try {
            openDevice(20001, type, 1, nullptr, 0);
            FAIL() << "no exception";
        } catch (const LibQorvan::InvalidValueException& error) {
            EXPECT_STREQ("Invalid value", error.what());
            EXPECT_EQ(-4, error.status());
            EXPECT_EQ(7, statusToErrorCode(error.status()));
        }
        // A failed open would have stored 0, and the close count below would then say nothing
        // about the opened handle.
        EXPECT_NE(0u, LibraryProbe::lastOpenedHandle());
        // Counts are kept across the loop, so each round relies on getting a new handle value.
        EXPECT_EQ(1, LibraryProbe::closeCount(LibraryProbe::lastOpenedHandle()));
        EXPECT_TRUE(canOpen(20001, QV_DEVICETYPE_OSCILLOSCOPE)) << "the handle was left open";
    }
}

} // namespace
