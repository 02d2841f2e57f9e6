/*
 * Checks the parts that workers share to describe and set up their device: splitting names,
 * packing info and verify records, and reading, storing, writing and applying trigger settings.
 * Records are compared with bytes built by hand with Wire. Trigger settings go in through an
 * unpacker, stay in the worker and reach the library only when applied, so the tests look at both
 * the packed settings and the library calls that LibraryProbe recorded. The two trigger fixtures
 * differ in what they add: the derived one builds and reads back elements.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/I2CHost.h"
#include "instrument/Oscilloscope.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/TestDeviceWorker.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/DeviceNames.h"

namespace {

constexpr uint32_t vendorId = 0x5156;
constexpr uint64_t driverVersion = 0x0003000100000000;   // 3.1.0.0
constexpr uint64_t firmwareS2 = 0x000100040000000C;      // 1.4.0.12
constexpr uint32_t calibrationDate = 0x07E8030F;

TEST(DeviceNamesTest, TheSuffixIsWhatTheShortNameAddsToTheShortest)
{
    // The suffix is the short name without as many characters as the shortest has, and the prefix
    // is the full name without the suffix's length. "QS2-100" less 3 characters leaves "-100", and
    // "Qorvan QS2-100" with 14 characters less 4 leaves "Qorvan QS2".
    const struct {
        const char* full;
        const char* shortName;
        const char* shortest;
        const char* prefix;
        const char* suffix;
    } cases[] = {
        // A full name of 7 ending with a short name of 4 that starts with the
        // shortest name of 2.
        {"ABCQS-1", "QS-1", "QS", "ABCQS", "-1"},
        {"Qorvan QS2-100", "QS2-100", "QS2", "Qorvan QS2", "-100"},
        // A shortest name longer than the short name leaves no suffix.
        {"Qorvan QS2-100", "QS2", "QS2-100X", "Qorvan QS2-100", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const DeviceNames names = DeviceNames::fromNames(c.full, c.shortName, c.shortest);
        EXPECT_EQ(c.prefix, names.prefix) << c.full;
        EXPECT_EQ(c.shortest, names.shortest) << c.full;
        EXPECT_EQ(c.suffix, names.suffix) << c.full;
        // Whatever the split, the two parts joined must give the full name back, also where the
        // suffix is empty.
        EXPECT_EQ(c.full, names.prefix + names.suffix);
    }
}

TEST(DeviceNamesTest, ASuffixLongerThanTheFullNameFails)
{
    // "Q12345" less 1 character leaves a suffix of 5, which cannot be cut from a full name of 2.
    EXPECT_THROW(DeviceNames::fromNames("AB", "Q12345", "Q"), std::out_of_range);
}

class DeviceRecordsTest : public WorkerTest {
protected:
    // release() hands the worker to keep(), so the reference returned stays good after this
    // function; the caller must not delete it.
    TestDeviceWorker& scope(uint32_t serialNumber) { return keep(newScope(serialNumber).release()); }

    // A worker that the test ends itself, so that the instrument can be
    // opened again.
    static std::unique_ptr<TestDeviceWorker> newScope(uint32_t serialNumber)
    {
        return std::make_unique<TestDeviceWorker>(open<LibQorvan::Oscilloscope>(serialNumber, QV_DEVICETYPE_OSCILLOSCOPE));
    }

    TestDeviceWorker& host()
    {
        // Opened as an I2C host, this device has neither trigger inputs nor outputs, which the
        // test without triggers relies on.
        return keep(new TestDeviceWorker(open<LibQorvan::I2CHost>(20004, QV_DEVICETYPE_I2CHOST)));
    }

    static std::vector<uint8_t> record20001()
    {
        const Wire record = Wire()
                                .u32(20001)
                                .u32(18)
                                .u32(vendorId)
                                .str("Qorvan QS2")
                                .str("QS2")
                                .str("-100")
                                .u64(driverVersion)
                                .u64(firmwareS2)
                                .u32(calibrationDate);
        // The fixed part is three u32 (12), three string counts (12), two u64 (16) and the date
        // (4), 44 in all; the names add 10, 3 and 4 characters.
        EXPECT_EQ(44u + 10 + 3 + 4, record.size());
        return Wire().blob(record).bytes();
    }

    // 24584 reports its driver and firmware version and its calibration date
    // as not supported.
    static std::vector<uint8_t> record24584()
    {
        // The unsupported fields keep their place as zeros, so a record has the same layout for
        // every device.
        return Wire()
            .blob(Wire().u32(24584).u32(40).u32(vendorId).str("Qorvan QX").str("QX").str("-10").u64(0).u64(0).u32(0))
            .bytes();
    }
};

TEST_F(DeviceRecordsTest, TheDeviceInfoRecordOfTheWorkersOwnDevice)
{
    DataPacker packer;
    scope(20001).packDeviceInfo(packer);
    EXPECT_EQ(record20001(), packer.bytes());
}

TEST_F(DeviceRecordsTest, NotSupportedVersionsAndDateAreSentAsZero)
{
    DataPacker packer;
    scope(24584).packDeviceInfo(packer);
    EXPECT_EQ(record24584(), packer.bytes());
}

TEST_F(DeviceRecordsTest, ARecordOfAnotherDeviceDescribesThatDevice)
{
    TestDeviceWorker& worker = scope(20001);
    // The worker owns 20001, so its own record in the reply would show that the argument was
    // ignored. The test keeps ownership of the other device, which must live through both calls.
    const std::unique_ptr<LibQorvan::Oscilloscope> other = open<LibQorvan::Oscilloscope>(24584, QV_DEVICETYPE_OSCILLOSCOPE);
    DataPacker info;
    worker.packDeviceInfo(info, other.get());
    EXPECT_EQ(record24584(), info.bytes());
    // 24584 has no verify data: len 12, ending with u32 0.
    DataPacker verify;
    worker.packDeviceVerifyInfo(verify, other.get());
    EXPECT_EQ(Wire().blob(Wire().u32(24584 ^ 0x5A5A5A5A).u32(40).u32(0)).bytes(), verify.bytes());
}

TEST_F(DeviceRecordsTest, TheVerifyInfoHoldsBothPropertiesAndTheData)
{
    DataPacker packer;
    scope(20001).packDeviceVerifyInfo(packer);
    // The 16 bytes count up from the low byte of the serial number: 20001 is 0x4E21, so they run
    // from 0x21 to 0x30.
    Wire data;
    for (uint32_t i = 0; i < 16; ++i)
        data.u8(static_cast<uint8_t>(20001 + i));
    const Wire record = Wire().u32(20001 ^ 0x5A5A5A5A).u32(18).blob(data);
    EXPECT_EQ(Wire().blob(record).bytes(), packer.bytes());
}

TEST_F(DeviceRecordsTest, TriggerInfosDescribeOneInputOrOutput)
{
    TestDeviceWorker& worker = scope(20001);
    DataPacker input;
    worker.packTriggerInputInfo(0, input);
    EXPECT_EQ(Wire().blob(Wire().u32(0x1001).str("EXT 1").u64(0x3)).bytes(), input.bytes());
    // A blob length of 4, then 16 for the u32, the string count and the u64, then the 5 characters
    // of "EXT 1".
    EXPECT_EQ(4u + 16 + 5, input.size());
    DataPacker output;
    worker.packTriggerOutputInfo(0, output);
    EXPECT_EQ(Wire().blob(Wire().u32(0x2001).str("EXT 1").u64(0x7)).bytes(), output.bytes());

    DataPacker unused;
    // 20001 has one input and one output, so index 1 is the first bad one. The packer must stay
    // empty: the index is checked before anything is written.
    EXPECT_EQ("Index out of range", errorText<std::out_of_range>([&] { worker.packTriggerInputInfo(1, unused); }));
    EXPECT_EQ("Index out of range", errorText<std::out_of_range>([&] { worker.packTriggerOutputInfo(1, unused); }));
    EXPECT_EQ(0u, unused.size());
}

// 20002 has two trigger inputs and two trigger outputs.
class TriggerSettingsTest : public DeviceRecordsTest {
protected:
    static Wire element(uint32_t length, uint8_t enabled, int8_t bitNumber)
    {
        // The length covers both setting bytes and the filler: 5 gives three bytes of 0xEE. Both
        // setting bytes are written even for length 1, so there the stated length is too short,
        // not the payload.
        Wire bytes = Wire().u32(length).u8(enabled).u8(static_cast<uint8_t>(bitNumber));
        for (uint32_t i = 2; i < length; ++i)
            bytes.u8(0xEE);
        return bytes;
    }

    static std::vector<uint8_t> written(const TestDeviceWorker& worker)
    {
        // Inputs come before outputs, the same order in which the tests unpack them; for 20002
        // that makes four elements.
        DataPacker packer;
        worker.packTriggerInputSettings(packer);
        worker.packTriggerOutputSettings(packer);
        return packer.bytes();
    }
};

TEST_F(TriggerSettingsTest, ElementsAreReadWholeAndAlwaysWrittenWithLengthTwo)
{
    const struct {
        const char* what;
        Wire payload;
    } cases[] = {
        {"length 2", Wire()
                         .append(element(2, 1, 3))
                         .append(element(2, 0, -1))
                         .append(element(2, 7, 63))
                         .append(element(2, 0, 2))},
        {"length 5", Wire()
                         .append(element(5, 1, 3))
                         .append(element(5, 0, -1))
                         .append(element(5, 7, 63))
                         .append(element(5, 0, 2))},
    };
    // Besides the length, the enabled byte is normalized: 7 goes in and 1 comes out. The bit
    // numbers return unchanged, -1 included.
    const std::vector<uint8_t> expected = Wire()
                                              .append(element(2, 1, 3))
                                              .append(element(2, 0, -1))
                                              .append(element(2, 1, 63))
                                              .append(element(2, 0, 2))
                                              .bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new worker for each case starts from zero settings, so values stored by the first case
        // cannot make the second one pass.
        const std::unique_ptr<TestDeviceWorker> worker = newScope(20002);
        Wire payload = c.payload;
        payload.u8(0x55); // stays for the caller
        DataUnpacker unpacker(payload.bytes().data(), payload.size());
        worker->unpackTriggerInputSettings(unpacker);
        worker->unpackTriggerOutputSettings(unpacker);
        // The two inputs and two outputs take their elements whole, filler included; only then is
        // the extra byte the one left over.
        EXPECT_EQ(1u, unpacker.remaining());
        EXPECT_EQ(expected, written(*worker));
    }
}

TEST_F(TriggerSettingsTest, AShortElementOrPayloadFailsAfterTheElementsBeforeIt)
{
    // Each payload holds a good first element and breaks at a different place in the second: in
    // its contents, before it, after one of its two bytes, or halfway through its 4-byte length.
    // All four must give the same error.
    const struct {
        const char* what;
        Wire payload;
    } cases[] = {
        {"a blob of length 1", Wire().append(element(2, 1, 3)).append(element(1, 1, 0))},
        {"a payload that ends after the first blob", Wire().append(element(2, 1, 3))},
        {"a payload that ends inside the second blob", Wire().append(element(2, 1, 3)).u32(2).u8(1)},
        {"a payload that ends inside the second length", Wire().append(element(2, 1, 3)).u16(2)},
    };
    // Elements are stored as they are read, with no rollback: input 0 keeps its new values, while
    // input 1 and both outputs stay at zero.
    const std::vector<uint8_t> firstStored = Wire()
                                                 .append(element(2, 1, 3))
                                                 .append(element(2, 0, 0))
                                                 .append(element(2, 0, 0))
                                                 .append(element(2, 0, 0))
                                                 .bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<TestDeviceWorker> worker = newScope(20002);
        DataUnpacker unpacker(c.payload.bytes().data(), c.payload.size());
        EXPECT_EQ("DataUnpacker: Out of range",
                  errorText<std::out_of_range>([&] { worker->unpackTriggerInputSettings(unpacker); }));
        EXPECT_EQ(firstStored, written(*worker));
    }
}

TEST_F(TriggerSettingsTest, ADeviceWithoutTriggersReadsAndWritesNone)
{
    // The number of elements read comes from the device, not from the payload, so the position
    // stays at 0 although a valid element is there.
    TestDeviceWorker& worker = host();
    const std::vector<uint8_t> bytes = element(2, 1, 3).bytes();
    DataUnpacker unpacker(bytes.data(), bytes.size());
    worker.unpackTriggerInputSettings(unpacker);
    worker.unpackTriggerOutputSettings(unpacker);
    EXPECT_EQ(0u, unpacker.position());
    EXPECT_TRUE(written(worker).empty());
    worker.applyTriggerInputSettings();
    worker.applyTriggerOutputSettings();
    EXPECT_TRUE(LibraryProbe::triggerCalls().empty());
}

TEST_F(TriggerSettingsTest, BitNumbersBecomeSingleBitMasks)
{
    LibraryProbe::setTriggerSettersAnswered(true);
    // A bit number n from 0 to 63 becomes 1 << n: 3 gives 8, and 63 gives 2^63, which needs an
    // unsigned 64-bit value. Negative numbers, -1 and -128 here, select nothing and give 0.
    const struct {
        int8_t bitNumber;
        const char* mask;
    } cases[] = {{-1, "0"}, {3, "8"}, {63, "9223372036854775808"}, {0, "1"}, {-128, "0"}};
    TestDeviceWorker& worker = scope(20001);
    for (const auto& c : cases) {
        // Input and output get the same bit but opposite enabled values, so mixing up the two
        // would show in the calls.
        const std::vector<uint8_t> bytes = Wire().append(element(2, 1, c.bitNumber)).append(element(2, 0, c.bitNumber)).bytes();
        DataUnpacker unpacker(bytes.data(), bytes.size());
        worker.unpackTriggerInputSettings(unpacker);
        worker.unpackTriggerOutputSettings(unpacker);
        // Clears the calls of the previous case; the setters are switched on again afterwards, so
        // that the case does not rest on what reset() leaves.
        LibraryProbe::reset();
        LibraryProbe::setTriggerSettersAnswered(true);
        worker.applyTriggerInputSettings();
        worker.applyTriggerOutputSettings();
        EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", std::string("DevTrInSetKind 0 ") + c.mask,
                                            "DevTrOutSetEnabled 0 0", std::string("DevTrOutSetEvent 0 ") + c.mask}),
                  LibraryProbe::triggerCalls())
            << int(c.bitNumber);
    }
}

TEST_F(TriggerSettingsTest, AnInputWithoutKindsIsOnlyEnabledButKeepsItsStoredKind)
{
    LibraryProbe::setTriggerSettersAnswered(true);
    // With no kinds to choose from, applying must leave out the call that sets the kind, as the
    // expected single call shows.
    LibraryProbe::setTriggerInputKinds(0);
    TestDeviceWorker& worker = scope(20001);
    const std::vector<uint8_t> bytes = element(2, 1, 5).bytes();
    DataUnpacker unpacker(bytes.data(), bytes.size());
    worker.unpackTriggerInputSettings(unpacker);
    worker.applyTriggerInputSettings();
    EXPECT_EQ(std::vector<std::string>{"DevTrInSetEnabled 0 1"}, LibraryProbe::triggerCalls());
    DataPacker packer;
    worker.packTriggerInputSettings(packer);
    // Bit 5 was not sent to the library, but it is still stored and packed back as it came.
    EXPECT_EQ(bytes, packer.bytes());
}

// The library takes only kinds that the input has (0x3 here): bit 3 fails.
TEST_F(TriggerSettingsTest, AFailingCallStopsTheWalk)
{
    TestDeviceWorker& worker = scope(20002);
    const std::vector<uint8_t> bytes = Wire().append(element(2, 1, 3)).append(element(2, 1, 0)).bytes();
    DataUnpacker unpacker(bytes.data(), bytes.size());
    worker.unpackTriggerInputSettings(unpacker);
    // Bit 3 becomes mask 8, which shares no bit with 0x3. The exception ends the loop at input 0,
    // so the valid setting of input 1 is not applied, and the enable call already made is not
    // undone.
    EXPECT_THROW(worker.applyTriggerInputSettings(), LibQorvan::InvalidValueException);
    EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", "DevTrInSetKind 0 8"}), LibraryProbe::triggerCalls());

    // The zero settings of a new worker are taken as they are.
    LibraryProbe::reset();
    // A stored bit number of 0 means bit 0, not none, so untouched outputs are set to mask 1 while
    // disabled. Enabled goes before event, one output after the other.
    worker.applyTriggerOutputSettings();
    EXPECT_EQ((std::vector<std::string>{"DevTrOutSetEnabled 0 0", "DevTrOutSetEvent 0 1", "DevTrOutSetEnabled 1 0",
                                        "DevTrOutSetEvent 1 1"}),
              LibraryProbe::triggerCalls());
}

} // namespace
