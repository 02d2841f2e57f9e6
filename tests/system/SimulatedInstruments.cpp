/*
 * Keeps the expected device-list values of the simulated instruments and turns them into the bytes
 * a test compares with. A table, built at the first lookup, is keyed by serial number; a lookup
 * hands out a copy, which the encoder then writes field by field. The start list is kept apart
 * from the table: 20010 can be looked up but is not listed at start.
 */
#include "tests/system/SimulatedInstruments.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace systest {

namespace {

// Firmware versions by model (four 16-bit parts, major first).
constexpr uint64_t kFirmwareS2 = 0x000100040000000C; // 1.4.0.12
constexpr uint64_t kFirmwareS4 = 0x0002000000010003; // 2.0.1.3
constexpr uint64_t kFirmwareG1 = 0x0001000100000000; // 1.1.0.0
constexpr uint64_t kFirmwareH1 = 0x0000000900000001; // 0.9.0.1

ListedInstrument instrument(uint32_t serial, uint32_t product, std::string prefix, std::string shortest,
                            std::string suffix, uint64_t firmware, uint32_t calibration, uint32_t types,
                            uint64_t methods)
{
    // The contained block is not set here and keeps its default, a zero length with nothing behind
    // it.
    ListedInstrument result;
    result.serial = serial;
    result.product = product;
    result.prefix = std::move(prefix);
    result.shortest = std::move(shortest);
    result.suffix = std::move(suffix);
    result.driver = kDriver;
    result.recommendedDriver = kRecommended;
    result.firmware = firmware;
    result.calibration = calibration;
    result.types = types;
    result.methods = methods;
    // With no holder, an instrument can be opened as each of its types, so 20002 gets 3 for both
    // fields.
    result.canOpen = types;
    return result;
}

const std::map<uint32_t, ListedInstrument>& table()
{
    static const std::map<uint32_t, ListedInstrument> instruments = [] {
        std::map<uint32_t, ListedInstrument> result;
        // "Qorvan QS2-100" / "QS2-100" / "QS2"
        result[20001] = instrument(20001, 18, "Qorvan QS2", "QS2", "-100", kFirmwareS2, kCalibrationDate, 1, 1);
        // Methods 0x5 are sent as 0x4.
        result[20002] = instrument(20002, 22, "Qorvan QS4G", "QS4G", "-250", kFirmwareS4, kCalibrationDate, 3, 4);
        result[20003] = instrument(20003, 25, "Qorvan QG1", "QG1", "-40", kFirmwareG1, kCalibrationDate, 2, 1);
        // I2C hosts report no calibration date.
        result[20004] = instrument(20004, 31, "Qorvan QI2C", "QI2C", "-1", kFirmwareH1, 0, 4, 1);
        result[20010] = instrument(20010, 31, "Qorvan QI2C", "QI2C", "-1", kFirmwareH1, 0, 4, 1);
        result[1001] = instrument(1001, 32, "Qorvan QS2C", "QS2C", "-100", kFirmwareS2, kCalibrationDate, 1, 1);
        result[1002] = instrument(1002, 32, "Qorvan QS2C", "QS2C", "-100", kFirmwareS2, kCalibrationDate, 1, 1);
        // Served by its serial number; reports none of the four versions.
        ListedInstrument x = instrument(24584, 40, "Qorvan QX", "QX", "-10", 0, 0, 1, 4);
        // The helper fills in both driver versions for every instrument, so they are cleared here;
        // firmware and calibration were passed as 0.
        x.driver = 0;
        x.recommendedDriver = 0;
        result[24584] = x;
        return result;
    }();
    return instruments;
}

} // namespace

// Returned by value: a test may change its copy, for instance canOpen, without altering the shared
// table.
ListedInstrument simulatedInstrument(uint32_t serial)
{
    const auto found = table().find(serial);
    if (found == table().end())
        throw std::invalid_argument("no such instrument in the table: " + std::to_string(serial));
    return found->second;
}

// The order cannot come from the table, since a map iterates by ascending serial and would put
// 1001 before 20001.
const std::vector<uint32_t>& servedAtStart()
{
    // The library's order; 20009 (product 40) is not served and removed.
    static const std::vector<uint32_t> serials = {20001, 20002, 20003, 20004, 1001, 1002, 24584};
    return serials;
}

Bytes deviceListEntry(const ListedInstrument& instrument)
{
    // The order of the calls is the layout of the entry. The vendor is one constant for all
    // instruments, and the contained block goes in raw because it already begins with its own
    // length.
    return ByteBuilder()
        .u32(instrument.serial)
        .u32(instrument.product)
        .u32(kVendor)
        .str(instrument.prefix)
        .str(instrument.shortest)
        .str(instrument.suffix)
        .u64(instrument.driver)
        .u64(instrument.recommendedDriver)
        .u64(instrument.firmware)
        .u32(instrument.calibration)
        .u32(instrument.types)
        .u64(instrument.methods)
        .u32(instrument.canOpen)
        .raw(instrument.contained)
        .bytes();
}

} // namespace systest
