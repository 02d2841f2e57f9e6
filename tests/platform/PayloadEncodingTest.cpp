/*
 * Pins the byte format that DataPacker writes and DataUnpacker reads: little-endian scalars
 * without padding, and strings, blobs, bit vectors, double vectors and UUIDs behind a 32-bit
 * count. Some tests pack values, compare the bytes and read them back; others hand the reader
 * crafted bytes with short data or false counts. The reader works on a pointer and a size, so the
 * packer or array behind it has to stay alive and unchanged while it reads. A read past the end
 * throws std::out_of_range, and the tests check that position and output stay as they were.
 */
#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/ErrorText.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const DataPacker& packer)
{
    return packer.bytes();
}

void expectOutOfRange(const std::function<void()>& read)
{
    EXPECT_EQ(errorTextOf<std::out_of_range>(read), "DataUnpacker: Out of range");
}

} // namespace

TEST(PayloadEncodingTest, ScalarsAreLittleEndianWithoutPadding)
{
    DataPacker packer;
    packer.putUInt8(0xAB);
    packer.putInt8(-2);
    packer.putUInt16(0x1234);
    packer.putInt16(-3);
    packer.putUInt32(0x01020304);
    packer.putInt32(-4);
    packer.putUInt64(0x0102030405060708);
    packer.putInt64(-5);
    packer.putDouble(1.0);
    packer.putBool(true);
    packer.putBool(false);
    // The fields take 40 bytes with no gaps, so the first 32-bit value starts at the unaligned
    // offset 6. Negative numbers are two's complement (-3 is FD FF), and 1.0 is the IEEE 754
    // pattern 0x3FF0000000000000, low byte first.
    Bytes expected = {0xAB, 0xFE, 0x34, 0x12, 0xFD, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFC, 0xFF, 0xFF, 0xFF,
                      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0};
    ASSERT_EQ(bytesOf(packer), expected);

    DataUnpacker reader(packer.data(), packer.size());
    EXPECT_EQ(reader.getUInt8(), 0xAB);
    EXPECT_EQ(reader.getInt8(), -2);
    EXPECT_EQ(reader.getUInt16(), 0x1234);
    EXPECT_EQ(reader.getInt16(), -3);
    EXPECT_EQ(reader.getUInt32(), 0x01020304u);
    EXPECT_EQ(reader.getInt32(), -4);
    EXPECT_EQ(reader.getUInt64(), 0x0102030405060708u);
    EXPECT_EQ(reader.getInt64(), -5);
    EXPECT_EQ(reader.getDouble(), 1.0);
    EXPECT_TRUE(reader.getBool());
    EXPECT_FALSE(reader.getBool());
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PayloadEncodingTest, AnyNonZeroByteReadsAsTrue)
{
    // A reader that compared with 1 instead of testing for non-zero would return false here.
    const uint8_t bytes[] = {0x02};
    DataUnpacker reader(bytes, sizeof bytes);
    EXPECT_TRUE(reader.getBool());
}

TEST(PayloadEncodingTest, ReadEndingExactlyAtTheEndSucceeds)
{
    const uint8_t bytes[] = {1, 0, 0, 0};
    // The array holds a fourth byte, but only the size given counts: the read fails as a whole and
    // consumes none of the three bytes.
    DataUnpacker three(bytes, 3);
    expectOutOfRange([&] { three.getUInt32(); });
    EXPECT_EQ(three.position(), 0u);

    DataUnpacker four(bytes, 4);
    EXPECT_EQ(four.getUInt32(), 1u);
    EXPECT_EQ(four.position(), 4u);
    expectOutOfRange([&] { four.getUInt8(); });
}

// Each read fails on a payload one byte short of its field and leaves the
// reader where it was, so the caller sees a clean failure.
TEST(PayloadEncodingTest, ShortReadsFailAndLeaveThePositionUnchanged)
{
    // Offsets used below: the lead byte at 0, the string at 1 (4 + 5 bytes), the bits at 10 (4 + 3
    // bytes for 20 bits), the vector at 17 (4 + 16 bytes) and the UUID at 37.
    DataPacker full;
    full.putUInt8(9); // read first, so every failing read starts at position 1
    full.putString("hello");
    std::vector<bool> bits(20, true);
    full.putBits(bits);
    full.putVector({1.5, 2.5});
    full.putUuid(Uuid());

    struct Case {
        const char* name;
        // Bytes the read needs in full, count included: 4 + 5 = 9 for "hello". The blob case reads
        // the same bytes, as both are a count followed by raw bytes.
        size_t fieldSize;
        std::function<void(DataUnpacker&)> read;
    } cases[] = {
        {"u16", 2, [](DataUnpacker& r) { r.getUInt16(); }},
        {"i16", 2, [](DataUnpacker& r) { r.getInt16(); }},
        {"u32", 4, [](DataUnpacker& r) { r.getUInt32(); }},
        {"i32", 4, [](DataUnpacker& r) { r.getInt32(); }},
        {"u64", 8, [](DataUnpacker& r) { r.getUInt64(); }},
        {"i64", 8, [](DataUnpacker& r) { r.getInt64(); }},
        {"f64", 8, [](DataUnpacker& r) { r.getDouble(); }},
        {"string", 9, [](DataUnpacker& r) { r.getString(); }},
        {"blob", 9, [](DataUnpacker& r) { r.getBlob(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lead byte plus the field less one byte: for u32 the reader gets 4 bytes, 3 of them
        // for the field. For the string the count itself is readable, yet the position must go
        // back to before it.
        DataUnpacker reader(full.data(), 1 + c.fieldSize - 1);
        reader.getUInt8();
        expectOutOfRange([&] { c.read(reader); });
        EXPECT_EQ(reader.position(), 1u);
    }

    // 20 bits need 3 bytes after the count and only 2 are given. The vector passed in must keep
    // its old contents.
    DataUnpacker shortBits(full.data() + 10, 4 + 2);
    std::vector<bool> kept{true, false};
    expectOutOfRange([&] { shortBits.getBits(kept); });
    EXPECT_EQ(kept, (std::vector<bool>{true, false}));
    EXPECT_EQ(shortBits.position(), 0u);

    // Two doubles need 16 bytes after the count; 15 are given.
    DataUnpacker shortVector(full.data() + 17, 4 + 15);
    std::vector<double> values{7.0};
    expectOutOfRange([&] { shortVector.getVector(values); });
    EXPECT_EQ(values, std::vector<double>{7.0});
    EXPECT_EQ(shortVector.position(), 0u);
}

TEST(PayloadEncodingTest, BitVectorExamples)
{
    DataPacker none;
    none.putBits({});
    EXPECT_EQ(bytesOf(none), (Bytes{0, 0, 0, 0}));

    // Bits fill each byte from the highest down: bit 0 is 0x80 of the first byte, and bit 9 is
    // 0x40 of the second. Ten bits round up to two bytes.
    std::vector<bool> ten(10, false);
    ten[0] = ten[9] = true;
    DataPacker packer;
    packer.putBits(ten);
    EXPECT_EQ(bytesOf(packer), (Bytes{0x0A, 0, 0, 0, 0x80, 0x40}));

    // The unused low bits of the last byte are ignored when read.
    const uint8_t noisy[] = {0x0A, 0, 0, 0, 0x80, 0x7F};
    // 0x7F is the 0x40 of bit 9 with the six unused bits below it set.
    DataUnpacker reader(noisy, sizeof noisy);
    std::vector<bool> read;
    reader.getBits(read);
    EXPECT_EQ(read, ten);
    EXPECT_EQ(reader.remaining(), 0u);

    DataUnpacker empty(none.data(), none.size());
    // Starts non-empty to show that a count of 0 replaces the old contents rather than leaving
    // them.
    std::vector<bool> cleared{true};
    empty.getBits(cleared);
    EXPECT_TRUE(cleared.empty());
}

// 32-bit arithmetic would round 0xFFFFFFFF bits up to 0 bytes and resize the
// vector to four billion entries.
TEST(PayloadEncodingTest, HugeBitCountInAShortPayloadFailsBeforeAllocating)
{
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
    // With 4 bytes only the count is present, so a byte count wrapped to 0 would pass the check;
    // with 6 there is some data, still far short of the 0x20000000 bytes needed.
    for (size_t size : {4u, 6u}) {
        DataUnpacker reader(bytes, size);
        std::vector<bool> bits{true};
        expectOutOfRange([&] { reader.getBits(bits); });
        EXPECT_EQ(bits.size(), 1u);
    }
}

// 8 x 0x20000001 wraps to 8 in 32 bits: exactly the bytes that are present.
TEST(PayloadEncodingTest, VectorCountIsCheckedInSixtyFourBitsBeforeAllocating)
{
    // The count is 0x20000001, followed by a single double. In 64 bits the need is 0x100000008
    // bytes against 8 present, so the read fails and the position returns to before the count.
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    DataUnpacker reader(bytes, sizeof bytes);
    std::vector<double> values;
    expectOutOfRange([&] { reader.getVector(values); });
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(reader.position(), 0u);

    DataPacker packer;
    packer.putVector({1.0, -2.5, INFINITY});
    DataUnpacker roundTrip(packer.data(), packer.size());
    roundTrip.getVector(values);
    EXPECT_EQ(values, (std::vector<double>{1.0, -2.5, INFINITY}));
    EXPECT_EQ(packer.size(), 4u + 24u);
}

TEST(PayloadEncodingTest, BlobIsBoundedByItsCount)
{
    DataPacker record;
    record.putUInt64(0x1122334455667788);

    DataPacker longer; // count 12 around an 8-byte record, then an outer field
    DataPacker padded;
    padded.putUInt64(0x1122334455667788);
    padded.putUInt32(0xEEEEEEEE);
    longer.putBlob(padded);
    longer.putUInt8(0x5A);
    DataUnpacker outer(longer.data(), longer.size());
    // The outer reader moves past the whole blob at once, to 4 + 12 = 16, however much of it the
    // inner one reads. Here the inner reader leaves 4 bytes untouched, and the next outer field is
    // still found.
    DataUnpacker inner = outer.getBlob();
    EXPECT_EQ(inner.getUInt64(), 0x1122334455667788u);
    EXPECT_EQ(outer.position(), 16u);
    EXPECT_EQ(outer.getUInt8(), 0x5A);

    DataPacker shorter; // count 7: the 8-byte read fails though the payload goes on
    shorter.putBlob(record.data(), 7);
    shorter.putUInt32(0);
    // 11 bytes follow the count, enough for a 64-bit read, so only the inner reader's own bound of
    // 7 makes it fail.
    DataUnpacker outer2(shorter.data(), shorter.size());
    DataUnpacker inner2 = outer2.getBlob();
    expectOutOfRange([&] { inner2.getUInt64(); });
    EXPECT_EQ(outer2.position(), 11u);
    EXPECT_EQ(inner2.data(), shorter.data() + 4) << "a view into the payload, not a copy";
    EXPECT_EQ(inner2.size(), 7u);

    // The count claims 5 bytes and 4 follow.
    const uint8_t tooLong[] = {5, 0, 0, 0, 1, 2, 3, 4};
    DataUnpacker outer3(tooLong, sizeof tooLong);
    expectOutOfRange([&] { outer3.getBlob(); });
}

TEST(PayloadEncodingTest, StringsCarryTheirByteCountAndNoTerminator)
{
    DataPacker packer;
    packer.putString("ab");
    packer.putString("");
    // The length is given explicitly because construction from the literal alone would stop at the
    // embedded zero.
    packer.putString(std::string("x\0y", 3));
    EXPECT_EQ(bytesOf(packer), (Bytes{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 3, 0, 0, 0, 'x', 0, 'y'}));

    DataUnpacker reader(packer.data(), packer.size());
    EXPECT_EQ(reader.getString(), "ab");
    EXPECT_EQ(reader.getString(), "");
    EXPECT_EQ(reader.getString(), std::string("x\0y", 3));
}

TEST(PayloadEncodingTest, UuidTravelsInTextOrder)
{
    Uuid uuid;
    ASSERT_TRUE(uuid.fromString("00112233-4455-6677-8899-aabbccddeeff"));
    // In memory the first three groups of the text are stored with their bytes reversed, so
    // 00112233 becomes 33 22 11 00; the last eight bytes keep text order. On the wire, after the
    // count of 16, all follow the text.
    const Bytes memory = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(Bytes(uuid.data(), uuid.data() + 16), memory);

    DataPacker packer;
    packer.putUuid(uuid);
    const Bytes wire = {0x10, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(bytesOf(packer), wire);

    DataUnpacker reader(packer.data(), packer.size());
    Uuid read;
    reader.getUuid(read);
    EXPECT_EQ(read, uuid);
}

TEST(PayloadEncodingTest, UuidFieldOfTheWrongSize)
{
    // A complete field of 15 bytes with one byte after it. Unlike a short read, the wrong size is
    // reported as std::length_error after the field has been consumed, at 4 + 15 = 19; the UUID
    // stays nil.
    Bytes fifteen = {15, 0, 0, 0};
    fifteen.resize(4 + 15 + 1, 0xAB);
    DataUnpacker reader(fifteen.data(), fifteen.size());
    Uuid uuid;
    EXPECT_EQ(errorTextOf<std::length_error>([&] { reader.getUuid(uuid); }), "Invalid UUID size");
    EXPECT_EQ(reader.position(), 19u);
    EXPECT_TRUE(uuid.isNil());

    // Here the count is right but only 10 bytes follow, so this is an ordinary out-of-range
    // failure.
    Bytes tenLeft = {16, 0, 0, 0};
    tenLeft.resize(4 + 10, 0xAB);
    DataUnpacker shortReader(tenLeft.data(), tenLeft.size());
    expectOutOfRange([&] { shortReader.getUuid(uuid); });
    EXPECT_TRUE(uuid.isNil());
}

TEST(PayloadEncodingTest, SwapUuidByteOrderIsItsOwnInverse)
{
    // Numbering the bytes shows where each one goes: 0-3, 4-5 and 6-7 are reversed as groups, and
    // 8-15 stay. Reversing twice restores the start, so one function converts in both directions.
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    swapUuidByteOrder(bytes);
    EXPECT_EQ(Bytes(bytes, bytes + 16), (Bytes{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}));
    swapUuidByteOrder(bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[7], 7);
}

TEST(PayloadEncodingTest, BitIndexSelectsOneBitOrNone)
{
    // The index wraps at the mask's width: 33 selects bit 1 of the 32-bit mask but bit 33 of the
    // 64-bit one, and 64 selects bit 0 in both. 0x80 and 0xFF select no bit and give 0.
    struct Case {
        uint8_t byte;
        uint32_t mask32;
        uint64_t mask64;
    } cases[] = {
        {0, 1, 1},
        {3, 8, 8},
        {31, 0x80000000u, 0x80000000u},
        {33, 2, uint64_t{1} << 33},
        {63, 0x80000000u, uint64_t{1} << 63},
        {64, 1, 1},
        {0xFF, 0, 0},
        {0x80, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.byte});
        // Two copies, since each of the two reads consumes a byte.
        const uint8_t bytes[] = {c.byte, c.byte};
        DataUnpacker reader(bytes, sizeof bytes);
        EXPECT_EQ(reader.getBitMask32(), c.mask32);
        EXPECT_EQ(reader.getBitMask64(), c.mask64);
    }
}
