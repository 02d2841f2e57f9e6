// The payload decoder: a sequence of reads chosen by the input over the rest
// of the input, nested records included. The first byte counts the bytes
// that follow it and choose the reads; the remaining bytes are the payload.
//
// Checks: a read that succeeds moves the position by exactly its field's
// length on the wire, and writing its value again gives the same bytes; a
// read that fails throws "DataUnpacker: Out of range" only when its field is
// not all there and leaves the position as it was; a nested record's reader
// covers exactly its counted bytes. The sanitizers and libFuzzer's memory
// limit catch what a read touches or allocates beyond that.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr int maxDepth = 8;

// The u32 count at the reader's position, if it is all there.
bool countAt(const DataUnpacker& reader, uint32_t& count)
{
    if (reader.remaining() < 4)
        return false;
    std::memcpy(&count, reader.data() + reader.position(), 4);
    return true;
}

// Runs one read; `length` gives its field's wire length from the bytes (or
// false when even that is not there), `read` reads it and writes the value
// again into the packer.
template <typename Length, typename Read>
void check(DataUnpacker& reader, Length length, Read read)
{
    const uint64_t before = reader.position();
    uint64_t expected = 0;
    const bool known = length(expected);
    const bool fits = known && expected <= reader.remaining();
    DataPacker again;
    try {
        read(again);
    } catch (const std::out_of_range& e) {
        fuzzCheck(!fits, "a read of a field that is all there failed");
        fuzzCheck(std::string(e.what()) == "DataUnpacker: Out of range", "another out-of-range text");
        fuzzCheck(reader.position() == before, "a failed read moved the position");
        return;
    }
    fuzzCheck(fits, "a read of a field that is not all there succeeded");
    fuzzCheck(reader.position() - before == expected, "a read moved by another length than its field's");
    fuzzCheck(again.size() == expected && std::memcmp(again.data(), reader.data() + before, expected) == 0,
              "a value written again differs from its field");
}

// A field of a fixed length.
auto fixedLength(uint64_t n)
{
    return [n](uint64_t& length) {
        length = n;
        return true;
    };
}

template <typename T, typename Get, typename Put>
void scalar(DataUnpacker& reader, Get get, Put put)
{
    check(reader, fixedLength(sizeof(T)), [&](DataPacker& again) { (again.*put)((reader.*get)()); });
}

// A field of a u32 count and `unit` bytes per counted element, or one byte per
// eight bits.
auto countedLength(const DataUnpacker& reader, uint64_t unit, bool bits = false)
{
    return [&reader, unit, bits](uint64_t& length) {
        uint32_t count = 0;
        if (!countAt(reader, count))
            return false;
        length = 4 + (bits ? (uint64_t{count} + 7) / 8 : count * unit);
        return true;
    };
}

void readBits(DataUnpacker& reader)
{
    // Bits past the count in the last byte are ignored when read and written
    // as 0, so they are cleared before the comparison.
    const uint64_t before = reader.position();
    uint32_t count = 0;
    const bool known = countAt(reader, count);
    std::vector<bool> bits(3, true);
    try {
        reader.getBits(bits);
    } catch (const std::out_of_range&) {
        fuzzCheck(!known || 4 + (uint64_t{count} + 7) / 8 > reader.remaining(), "bits that are there failed");
        fuzzCheck(reader.position() == before && bits.size() == 3, "a failed bit read changed something");
        return;
    }
    fuzzCheck(known && bits.size() == count, "another bit count");
    DataPacker again;
    again.putBits(bits);
    std::vector<uint8_t> field(reader.data() + before, reader.data() + reader.position());
    if (count % 8 != 0)
        field.back() &= static_cast<uint8_t>(0xFF00 >> (count % 8));
    fuzzCheck(again.bytes() == field, "bits written again differ from their field");
}

void readUuid(DataUnpacker& reader)
{
    const uint64_t before = reader.position();
    uint32_t count = 0;
    const bool known = countAt(reader, count);
    const bool there = known && 4 + uint64_t{count} <= reader.remaining();
    Uuid uuid;
    try {
        reader.getUuid(uuid);
    } catch (const std::out_of_range&) {
        fuzzCheck(!there && reader.position() == before, "a UUID read failed wrongly");
        return;
    } catch (const std::length_error& e) {
        fuzzCheck(there && count != 16 && reader.position() == before + 4 + count, "a UUID size failed wrongly");
        fuzzCheck(std::string(e.what()) == "Invalid UUID size", "another UUID size text");
        return;
    }
    fuzzCheck(there && count == 16, "a UUID of another size was read");
    DataPacker again;
    again.putUuid(uuid);
    fuzzCheck(std::memcmp(again.data(), reader.data() + before, 20) == 0, "a UUID written again differs");
}

// The byte a bit-index read is about to take; 0 when there is none.
int8_t nextByte(const DataUnpacker& reader)
{
    return reader.remaining() > 0 ? int8_t(reader.data()[reader.position()]) : 0;
}

template <typename Mask>
void readBitMask(DataUnpacker& reader, Mask (DataUnpacker::*get)(), unsigned width)
{
    check(reader, fixedLength(1), [&](DataPacker& again) {
        const int8_t n = nextByte(reader);
        const Mask mask = (reader.*get)();
        fuzzCheck(mask == (n < 0 ? 0 : Mask{1} << (n % width)), "another bit mask");
        again.putInt8(n);
    });
}

void run(DataUnpacker& reader, const uint8_t*& op, const uint8_t* end, int depth);

void readBlob(DataUnpacker& reader, const uint8_t*& op, const uint8_t* end, int depth)
{
    const uint64_t before = reader.position();
    uint32_t count = 0;
    const bool there = countAt(reader, count) && 4 + uint64_t{count} <= reader.remaining();
    try {
        DataUnpacker record = reader.getBlob();
        fuzzCheck(there && record.size() == count && record.data() == reader.data() + before + 4 &&
                      record.position() == 0 && reader.position() == before + 4 + count,
                  "a record's reader does not cover its counted bytes");
        if (depth < maxDepth)
            run(record, op, end, depth + 1);
    } catch (const std::out_of_range&) {
        fuzzCheck(!there && reader.position() == before, "a record read failed wrongly");
    }
}

// Reads as the operation bytes say until they end or one says to leave the
// record.
void run(DataUnpacker& reader, const uint8_t*& op, const uint8_t* end, int depth)
{
    while (op != end) {
        switch (*op++ % 17) {
        case 0: scalar<uint8_t>(reader, &DataUnpacker::getUInt8, &DataPacker::putUInt8); break;
        case 1: scalar<int8_t>(reader, &DataUnpacker::getInt8, &DataPacker::putInt8); break;
        case 2: scalar<uint16_t>(reader, &DataUnpacker::getUInt16, &DataPacker::putUInt16); break;
        case 3: scalar<int16_t>(reader, &DataUnpacker::getInt16, &DataPacker::putInt16); break;
        case 4: scalar<uint32_t>(reader, &DataUnpacker::getUInt32, &DataPacker::putUInt32); break;
        case 5: scalar<int32_t>(reader, &DataUnpacker::getInt32, &DataPacker::putInt32); break;
        case 6: scalar<uint64_t>(reader, &DataUnpacker::getUInt64, &DataPacker::putUInt64); break;
        case 7: scalar<int64_t>(reader, &DataUnpacker::getInt64, &DataPacker::putInt64); break;
        case 8: scalar<double>(reader, &DataUnpacker::getDouble, &DataPacker::putDouble); break;
        case 9:
            check(reader, countedLength(reader, 1), [&](DataPacker& again) { again.putString(reader.getString()); });
            break;
        case 10:
            check(reader, countedLength(reader, 8), [&](DataPacker& again) {
                std::vector<double> values(2, 1.0);
                try {
                    reader.getVector(values);
                } catch (const std::out_of_range&) {
                    fuzzCheck(values.size() == 2, "a failed vector read changed the vector");
                    throw;
                }
                again.putVector(values);
            });
            break;
        case 11: readBits(reader); break;
        case 12: readUuid(reader); break;
        case 13: readBlob(reader, op, end, depth); break;
        case 14: readBitMask(reader, &DataUnpacker::getBitMask32, 32); break;
        case 15: readBitMask(reader, &DataUnpacker::getBitMask64, 64); break;
        default:
            if (depth > 0)
                return;
        }
        fuzzCheck(reader.position() <= reader.size(), "the position passed the end");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t ops = std::min<size_t>(data[0], size - 1);
    const uint8_t* op = data + 1;
    const uint8_t* payload = data + 1 + ops;
    DataUnpacker reader(payload, size - 1 - ops);
    run(reader, op, payload, 0);
    return 0;
}
