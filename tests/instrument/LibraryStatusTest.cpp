/*
 * Checks how a library status becomes an exception and how it becomes a response code. For the
 * exceptions, checkInjected tells the simulated library to fail LstGetCount with a chosen status,
 * calls it, and lets checkLastStatus judge what was left behind. Statuses in the table must throw
 * their own class, other negative ones the base class with the library's text, and zero or
 * positive ones nothing. The response code test calls statusToErrorCode directly and needs no
 * running library.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <typeinfo>

#include "instrument/LibraryStatus.h"
#include "tests/instrument/LibraryFixture.h"

namespace {

struct StatusRow {
    int32_t status;
    const char* message;
    // Compared with the dynamic type of the thrown object, so an exception of a base or sibling
    // class does not pass.
    std::type_index type;
};

// typeid needs the class name itself rather than a value, which a macro can pass on and a function
// cannot.
#define ROW(status, message, name) StatusRow{status, message, typeid(LibQorvan::name)}
// The gap at -27 and -28 and the jump from -31 to -10001 are covered by the next test, which
// expects the base class there.
const StatusRow statusTable[] = {
    ROW(-1, "Unsuccessful", UnsuccessfulException),
    ROW(-2, "Not supported", NotSupportedException),
    ROW(-3, "Invalid handle", InvalidHandleException),
    ROW(-4, "Invalid value", InvalidValueException),
    ROW(-5, "Invalid channel", InvalidChannelException),
    ROW(-6, "Invalid trigger source", InvalidTriggerSourceException),
    ROW(-7, "Invalid device type", InvalidDeviceTypeException),
    ROW(-8, "Invalid device index", InvalidDeviceIndexException),
    ROW(-9, "Invalid product id", InvalidProductIdException),
    ROW(-10, "Invalid device serialnumber", InvalidDeviceSerialNumberException),
    ROW(-11, "Object gone", ObjectGoneException),
    ROW(-12, "Internal address", InternalAddressException),
    ROW(-13, "Not controllable", NotControllableException),
    ROW(-14, "Bit error", BitErrorException),
    ROW(-15, "No acknowledge", NoAcknowledgeException),
    ROW(-16, "Invalid contained device serialnumber", InvalidContainedDeviceSerialNumberException),
    ROW(-17, "Invalid input", InvalidInputException),
    ROW(-18, "Invalid output", InvalidOutputException),
    ROW(-19, "Invalid driver", InvalidDriverException),
    ROW(-20, "Not available", NotAvailableException),
    ROW(-21, "Invalid firmware", InvalidFirmwareException),
    ROW(-22, "Invalid index", InvalidIndexException),
    ROW(-23, "Invalid eeprom", InvalidEepromException),
    ROW(-24, "Initialization failed", InitializationFailedException),
    ROW(-25, "Library not initialized", LibraryNotInitializedException),
    ROW(-26, "No trigger enabled", NoTriggerEnabledException),
    ROW(-29, "Synchronization failed", SynchronizationFailedException),
    ROW(-30, "Invalid qv27 combined device", InvalidQV27CombinedDeviceException),
    ROW(-31, "Measurement running", MeasurementRunningException),
    ROW(-10001, "Initialization error 10001", InitializationError10001Exception),
    ROW(-10002, "Initialization error 10002", InitializationError10002Exception),
    ROW(-10003, "Initialization error 10003", InitializationError10003Exception),
    ROW(-10004, "Initialization error 10004", InitializationError10004Exception),
    ROW(-10005, "Initialization error 10005", InitializationError10005Exception),
    ROW(-10006, "Initialization error 10006", InitializationError10006Exception),
};
#undef ROW

class LibraryStatusTest : public LibraryTest {
protected:
    // Makes the next library call leave `status`, makes it, and judges it.
    static void checkInjected(int32_t status)
    {
        simulate("fail LstGetCount " + std::to_string(status));
        // The count is of no interest: the call only leaves the status, and checkLastStatus must
        // follow before another library call can replace it.
        LstGetCount();
        LibQorvan::checkLastStatus();
    }
};

TEST_F(LibraryStatusTest, EveryStatusWithAClassThrowsThatClassWithItsOwnMessage)
{
    // There are 26 rows from -1 to -26, 3 from -29 to -31 and 6 from -10001 to -10006. Adding or
    // dropping a row means changing this number.
    EXPECT_EQ(35u, std::size(statusTable));
    for (const StatusRow& row : statusTable) {
        SCOPED_TRACE(row.status);
        try {
            checkInjected(row.status);
            ADD_FAILURE() << "nothing thrown";
        } catch (const LibQorvan::Exception& error) {
            EXPECT_EQ(row.type, std::type_index(typeid(error)));
            EXPECT_STREQ(row.message, error.what()) << "the library's text is never used for a known status";
            EXPECT_EQ(row.status, error.status());
        }
    }
}

TEST_F(LibraryStatusTest, OtherNegativeStatusesCarryTheLibrarysTextAndTheStatus)
{
    // Both statuses in the gap, then the neighbours of the table's blocks: -32 follows -31, while
    // -10000 and -10007 enclose -10001 to -10006.
    for (int32_t status : {-27, -28, -32, -10000, -10007}) {
        SCOPED_TRACE(status);
        try {
            checkInjected(status);
            ADD_FAILURE() << "nothing thrown";
        } catch (const LibQorvan::Exception& error) {
            EXPECT_EQ(std::type_index(typeid(LibQorvan::Exception)), std::type_index(typeid(error)));
            EXPECT_EQ("Simulated status " + std::to_string(status), error.what());
            EXPECT_EQ(status, error.status());
        }
    }
}

TEST_F(LibraryStatusTest, AMissingLibraryTextGivesAnEmptyMessage)
{
    // Must be set before the status is checked, since the text is fetched while the exception is
    // made. Status -27 has no class of its own, so its message depends on that text.
    LibraryProbe::setNullStatusText(true);
    try {
        checkInjected(-27);
        FAIL() << "nothing thrown";
    } catch (const LibQorvan::Exception& error) {
        EXPECT_STREQ("", error.what());
        EXPECT_EQ(-27, error.status());
    }
}

TEST_F(LibraryStatusTest, ZeroAndPositiveStatusesThrowNothing)
{
    for (int32_t status : {0, 1, 2, 1000, 2147483647}) {
        SCOPED_TRACE(status);
        EXPECT_NO_THROW(checkInjected(status));
    }
}

TEST(StatusToErrorCode, GivesTheResponseStatusOfALibraryStatus)
{
    // Statuses -4, -2 and -28 have response codes of their own; the others listed, 0 among them,
    // share code 2.
    const struct {
        int32_t status;
        uint16_t response;
    } cases[] = {{-4, 7}, {-2, 6}, {-28, 4}, {-1, 2}, {-3, 2}, {-27, 2}, {-10001, 2}, {0, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(c.response, statusToErrorCode(c.status)) << c.status;
}

} // namespace
