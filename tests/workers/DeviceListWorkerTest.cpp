/*
 * Checks, byte for byte, the entries and the list reply that DeviceListWorker packs. The expected
 * bytes are written out by hand with Wire, while entryOf() packs a single instrument directly and
 * deviceList() sends a whole request through the worker. The simulated library behind them is
 * steered with simulate() and LibraryProbe, which make calls fail, hold or unplug instruments and
 * record what was asked. Tests of the combined instrument must call combine() first, as 30001 does
 * not exist before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/DeviceListWorker.h"

namespace {

constexpr uint32_t vendorId = 0x5156;
constexpr uint64_t driverVersion = 0x0003000100000000;            // 3.1.0.0
constexpr uint64_t recommendedDriverVersion = 0x0003000200000000; // 3.2.0.0
constexpr uint64_t firmwareS2 = 0x000100040000000C;               // 1.4.0.12
constexpr uint64_t firmwareS4 = 0x0002000000010003;               // 2.0.1.3
constexpr uint32_t calibrationDate = 0x07E8030F;

// The fields of a DeviceListEntry that the tests vary.
struct Versions {
    // The defaults are what 20001 reports when nothing is simulated, so a test names only the
    // values it changes.
    uint64_t driver = driverVersion;
    uint64_t recommended = recommendedDriverVersion;
    uint64_t firmware = firmwareS2;
    uint32_t calibration = calibrationDate;
};

// The order and width of the fields are the wire format itself; a field moved here no longer
// matches the packed entry.
Wire entry20001(const Versions& v = Versions(), uint64_t methods = 1)
{
    return Wire()
        .u32(20001)          // serial number
        .u32(18)             // product id
        .u32(vendorId)
        .str("Qorvan QS2")   // name prefix
        .str("QS2")          // shortest name
        .str("-100")         // short-name suffix
        .u64(v.driver)
        .u64(v.recommended)
        .u64(v.firmware)
        .u32(v.calibration)
        .u32(1)              // device types: oscilloscope
        .u64(methods)
        .u32(1)              // can open as an oscilloscope
        .u32(0);             // no contained block
}

Wire entry20002(uint32_t canOpen)
{
    // Its device types are 3, two bits, so canOpen can be 3, 1, 2 or 0, depending on which of the
    // two can be opened at the moment.
    return Wire()
        .u32(20002)
        .u32(22)
        .u32(vendorId)
        .str("Qorvan QS4G")
        .str("QS4G")
        .str("-250")
        .u64(driverVersion)
        .u64(recommendedDriverVersion)
        .u64(firmwareS4)
        .u32(calibrationDate)
        .u32(3)  // oscilloscope and generator
        .u64(4)  // methods 5 without bit 0
        .u32(canOpen)
        .u32(0);
}

// The instruments of a combined instrument keep their names whole.
Wire containedS2(uint32_t serialNumber)
{
    // Shorter than a full entry: there is no recommended driver version, no authentication methods
    // and no can-open field, and a 16-bit channel count ends it.
    return Wire()
        .u32(serialNumber)
        .u32(32)
        .u32(vendorId)
        .str("Qorvan QS2C-100")
        .str("QS2C-100")
        .str("QS2C")
        .u64(driverVersion)
        .u64(firmwareS2)
        .u32(calibrationDate)
        .u16(2); // channels
}

// 30001, made of 1001 and 1002; a combined instrument has no firmware
// version and no calibration date.
Wire combinedEntry(const Wire& block)
{
    // The block goes in as a blob, so its length stands where the entries of single instruments
    // have their closing u32 of 0.
    return Wire()
        .u32(30001)
        .u32(2)
        .u32(vendorId)
        .str("Qorvan QC")
        .str("QC")
        .str("-4")
        .u64(driverVersion)
        .u64(recommendedDriverVersion)
        .u64(0)
        .u32(0)
        .u32(1)
        .u64(1)
        .u32(1)
        .blob(block);
}

class DeviceListWorkerTest : public WorkerTest {
protected:
    // Packs one entry without a request, so the bytes have no blob length in front as they do in
    // the list reply.
    static std::vector<uint8_t> entryOf(uint32_t serialNumber)
    {
        DataPacker packer;
        DeviceListWorker::packDevice(packer, serialNumber);
        return packer.bytes();
    }

    // Combines 1001 and 1002 into 30001.
    static void combine()
    {
        const QvHandle members[] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE),
                                    LstOpenDevice(QV_IDKIND_SERIAL, 1002, QV_DEVICETYPE_OSCILLOSCOPE)};
        // A failed ASSERT leaves only combine(), not the test that called it; the test then goes
        // on and fails at its own comparison.
        ASSERT_NE(0u, LstCreateCombinedDevice(members, 2));
        ASSERT_EQ(30001u, LstDevGetSerialNumber(QV_IDKIND_SERIAL, 30001));
    }

    std::unique_ptr<Message> deviceList(const DataPacker& payload = DataPacker())
    {
        DeviceListWorker& worker = keep(new DeviceListWorker);
        return worker.handleRequest(*request(DeviceListWorker::commandGetDeviceList, payload));
    }

    // The serial numbers of the entries of a 0x207 reply, in order, checking
    // that the blobs fill the reply exactly.
    static std::vector<uint32_t> serialsOf(const Message& reply)
    {
        std::vector<uint32_t> serials;
        size_t offset = 0;
        // Each blob is a u32 length and then the entry, whose first field is the serial number. A
        // blob of length 40 moves the offset by 44.
        while (offset < reply.payloadSize()) {
            uint32_t length = 0;
            uint32_t serial = 0;
            // Copied with memcpy because the blobs vary in length, so a field may lie at an
            // unaligned address.
            std::memcpy(&length, reply.payload() + offset, 4);
            std::memcpy(&serial, reply.payload() + offset + 4, 4);
            serials.push_back(serial);
            offset += 4 + length;
        }
        // A last blob whose length runs past the payload carries the offset beyond the end and is
        // caught here.
        EXPECT_EQ(reply.payloadSize(), offset);
        return serials;
    }
};

TEST_F(DeviceListWorkerTest, AnEntryHoldsTheInstrumentsRecord)
{
    EXPECT_EQ(entry20001().bytes(), entryOf(20001));
}

TEST_F(DeviceListWorkerTest, NotSupportedVersionsAndDateAreSentAsZero)
{
    const Wire entry = Wire()
                           .u32(24584)
                           .u32(40)
                           .u32(vendorId)
                           .str("Qorvan QX")
                           .str("QX")
                           .str("-10")
                           .u64(0)
                           .u64(0)
                           .u64(0)
                           .u32(0)
                           .u32(1)
                           .u64(4) // opened with a key only
                           .u32(1)
                           .u32(0);
    EXPECT_EQ(entry.bytes(), entryOf(24584));
}

TEST_F(DeviceListWorkerTest, EachNotSupportedFieldIsZeroOnItsOwn)
{
    const struct {
        const char* function;
        Versions versions;
    } cases[] = {
        {"LstDevGetDriverVersion", {0, recommendedDriverVersion, firmwareS2, calibrationDate}},
        {"LstDevGetRecommendedDriverVersion", {driverVersion, 0, firmwareS2, calibrationDate}},
        {"LstDevGetFirmwareVersion", {driverVersion, recommendedDriverVersion, 0, calibrationDate}},
        {"LstDevGetCalibrationDate", {driverVersion, recommendedDriverVersion, firmwareS2, 0}},
    };
    for (const auto& c : cases) {
        // The result -2 means not supported and zeroes one field. Each pass expects the other
        // three fields intact, so a failure must not last into the next pass.
        simulate(std::string("fail ") + c.function + " -2");
        EXPECT_EQ(entry20001(c.versions).bytes(), entryOf(20001)) << c.function;
    }
    // Any other error must not pass for a zero: -1 on the same function comes out as an exception.
    simulate("fail LstDevGetFirmwareVersion -1");
    EXPECT_THROW(entryOf(20001), LibQorvan::UnsuccessfulException);
}

TEST_F(DeviceListWorkerTest, AuthenticationMethodsLoseBitZeroUnlessItIsTheOnlyOne)
{
    // Bit 0 is cleared when another bit is set: 3 becomes 2 and 5 becomes 4, while 1 alone stays
    // 1. The last case has its other bit above the low 32, so a test or mask of 32 bits would fail
    // it.
    const struct {
        uint64_t reported;
        uint64_t sent;
    } cases[] = {{1, 1}, {3, 2}, {0, 0}, {5, 4}, {0x100000001, 0x100000000}};
    for (const auto& c : cases) {
        LibraryProbe::setAuthenticationMethods(c.reported);
        EXPECT_EQ(entry20001(Versions(), c.sent).bytes(), entryOf(20001)) << c.reported;
    }
}

TEST_F(DeviceListWorkerTest, CanOpenAsksOnlyTheInstrumentsTypesOneByOne)
{
    // The types 3 are asked as 1 and then 2, and the answers are put together again as 1 | 2 = 3.
    EXPECT_EQ(entry20002(3).bytes(), entryOf(20002));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), LibraryProbe::canOpenAsked());

    // With type 2 held, only the answer for type 1 is left, so the field drops from 3 to 1.
    simulate("hold 20002 2");
    EXPECT_EQ(entry20002(1).bytes(), entryOf(20002));

    // Clears the recorded questions of 20002, so that the list below holds those for 20004 alone.
    LibraryProbe::reset();
    entryOf(20004);
    EXPECT_EQ(std::vector<uint32_t>{4}, LibraryProbe::canOpenAsked());
}

TEST_F(DeviceListWorkerTest, ACombinedInstrumentListsItsInstruments)
{
    combine();
    // The block is a count followed by one blob per contained instrument, in the order in which
    // they were combined.
    const Wire block = Wire().u32(2).blob(containedS2(1001)).blob(containedS2(1002));
    EXPECT_EQ(combinedEntry(block).bytes(), entryOf(30001));
}

// An instrument that leaves the combination between the count and the
// serial numbers: only the numbers the library filled in are used.
TEST_F(DeviceListWorkerTest, OnlyTheContainedSerialNumbersTheLibraryFilledAreUsed)
{
    combine();
    // The library still announces two instruments but fills in one number. The count in the block
    // must be the filled one, 1, or a reader would look for a second blob.
    LibraryProbe::setContainedShortfall(1);
    const Wire block = Wire().u32(1).blob(containedS2(1001));
    EXPECT_EQ(combinedEntry(block).bytes(), entryOf(30001));
}

TEST_F(DeviceListWorkerTest, TheListAnswersOneBlobPerInstrumentInListOrder)
{
    // The request needs no payload; four stray bytes must not change the answer.
    DataPacker ignored;
    ignored.putUInt32(0xFFFFFFFF);
    const std::unique_ptr<Message> reply = deviceList(ignored);
    EXPECT_EQ(DeviceListWorker::commandGetDeviceList, reply->command());
    EXPECT_EQ(MessageKind::Response, reply->kind());
    EXPECT_EQ((std::vector<uint32_t>{20001, 20002, 20003, 20004, 1001, 1002, 24584, 20009}), serialsOf(*reply));
    // The first blob is the entry that an added-instrument event carries.
    const std::vector<uint8_t> first = Wire().blob(entry20001()).bytes();
    // Only the first blob is compared in full; the serial numbers above cover the others.
    EXPECT_EQ(first, std::vector<uint8_t>(reply->payload(), reply->payload() + first.size()));
}

TEST_F(DeviceListWorkerTest, AnIndexWhoseSerialNumberFailsIsLeftOut)
{
    // The failure hits one call, the one for the first index. Just 20001 is missing, and the walk
    // goes on with the next index.
    simulate("fail LstDevGetSerialNumber -8");
    EXPECT_EQ((std::vector<uint32_t>{20002, 20003, 20004, 1001, 1002, 24584, 20009}), serialsOf(*deviceList()));
}

TEST_F(DeviceListWorkerTest, AFailingEntryFailsTheRequest)
{
    // Unlike a failed serial number, an error while an entry is being packed is not skipped: the
    // request throws and gives no partial list.
    simulate("fail LstDevGetVendorId -3");
    EXPECT_THROW(deviceList(), LibQorvan::InvalidHandleException);
}

TEST_F(DeviceListWorkerTest, AnEmptyListAnswersAnEmptyPayload)
{
    // Every instrument of the default list is unplugged; the reply must still come, with its
    // command and no bytes, not even a count.
    for (const uint32_t serial : {20001, 20002, 20003, 20004, 1001, 1002, 24584, 20009})
        simulate("unplug " + std::to_string(serial));
    const std::unique_ptr<Message> reply = deviceList();
    EXPECT_EQ(DeviceListWorker::commandGetDeviceList, reply->command());
    EXPECT_EQ(0u, reply->payloadSize());
}

} // namespace
