/*
 * Answers questions about a numeric type code (size, limits, offset) from one constant table. Each
 * public function goes through info, which picks the row for the code or an all-zero row for an
 * unknown one, so no lookup fails and a size of 0 marks an invalid code.
 */
#include "platform/DataType.h"

#include <cfloat>
#include <cstdint>
#include <limits>

namespace {

// One row per code 1-11. A lookup that does not answer for a code holds 0
// there, so every lookup is a bounds test and one read.
struct DataTypeInfo {
    uint64_t size;
    int64_t min;
    double minDouble;
    uint64_t max;
    double maxDouble;
    uint64_t offset;
    double offsetDouble;
};

template <typename T>
constexpr DataTypeInfo signedInfo()
{
    using L = std::numeric_limits<T>;
    // A double cannot hold the largest 64-bit value exactly: 9223372036854775807 rounds up to 2^63
    // in maxDouble.
    return {sizeof(T), L::min(), double(L::min()), uint64_t(L::max()), double(L::max()), 0, 0.0};
}

// The floating-point offset is passed in because it does not always equal the integer one: code 8
// has 2147483648 and 0.0.
template <typename T>
constexpr DataTypeInfo unsignedInfo(double offsetDouble)
{
    using L = std::numeric_limits<T>;
    // Half the type's range, its top bit alone: 1 << 7 = 128 for uint8_t.
    constexpr uint64_t offset = uint64_t{1} << (8 * sizeof(T) - 1);
    return {sizeof(T), 0, 0.0, uint64_t(L::max()), double(L::max()), offset, offsetDouble};
}

// The position is the code minus one, so rows must stay in code order. The floating-point rows
// carry their limits only in the double fields.
constexpr DataTypeInfo table[] = {
    {2, 0, 0.0, 65535, 65535.0, 0, 0.0},                    // 1: 16-bit, unsigned range
    signedInfo<int8_t>(),                                   // 2
    signedInfo<int16_t>(),                                  // 3
    signedInfo<int32_t>(),                                  // 4
    signedInfo<int64_t>(),                                  // 5
    unsignedInfo<uint8_t>(128.0),                           // 6
    unsignedInfo<uint16_t>(32768.0),                        // 7
    unsignedInfo<uint32_t>(0.0),                            // 8: no floating-point offset
    unsignedInfo<uint64_t>(0.0),                            // 9: no floating-point offset
    {4, 0, -FLT_MAX, 0, FLT_MAX, 0, 0.0},                   // 10: float
    {8, 0, -DBL_MAX, 0, DBL_MAX, 0, 0.0},                   // 11: double
};

constexpr DataTypeInfo none{};

const DataTypeInfo& info(int dataType)
{
    // Both ends are tested before the subtraction, so a negative code never becomes an index.
    if (dataType < DataTypeUInt16Range || dataType > DataTypeDouble)
        return none;
    return table[dataType - DataTypeUInt16Range];
}

} // namespace

uint64_t dataTypeSize(int dataType) { return info(dataType).size; }
int64_t dataTypeMin(int dataType) { return info(dataType).min; }
double dataTypeMinDouble(int dataType) { return info(dataType).minDouble; }
uint64_t dataTypeMax(int dataType) { return info(dataType).max; }
double dataTypeMaxDouble(int dataType) { return info(dataType).maxDouble; }
uint64_t dataTypeOffset(int dataType) { return info(dataType).offset; }
double dataTypeOffsetDouble(int dataType) { return info(dataType).offsetDouble; }
