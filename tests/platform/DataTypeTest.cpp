/*
 * Checks the data type lookup functions against one table that holds, for each code, the size,
 * limits and offset, with limits and offset in both integer and double form.
 */
#include "platform/DataType.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>

TEST(DataTypeTest, LookupTable)
{
    constexpr int64_t i64min = INT64_MIN;
    // Integer and double forms have separate columns because they can differ: codes 10 and 11 have
    // their limits only as doubles, and their integer limits read 0. Codes -1, 0 and 12 lie
    // outside the types and give zero throughout.
    struct Row {
        int code;
        uint64_t size;
        int64_t min;
        double minDouble;
        uint64_t max;
        double maxDouble;
        uint64_t offset;
        double offsetDouble;
    } rows[] = {
        {-1, 0, 0, 0.0, 0, 0.0, 0, 0.0},
        {0, 0, 0, 0.0, 0, 0.0, 0, 0.0},
        {1, 2, 0, 0.0, 65535, 65535.0, 0, 0.0},
        {2, 1, -128, -128.0, 127, 127.0, 0, 0.0},
        {3, 2, -32768, -32768.0, 32767, 32767.0, 0, 0.0},
        {4, 4, INT32_MIN, -2147483648.0, INT32_MAX, 2147483647.0, 0, 0.0},
        {5, 8, i64min, -9223372036854775808.0, INT64_MAX, 9223372036854775807.0, 0, 0.0},
        {6, 1, 0, 0.0, 255, 255.0, 128, 128.0},
        {7, 2, 0, 0.0, 65535, 65535.0, 32768, 32768.0},
        {8, 4, 0, 0.0, UINT32_MAX, 4294967295.0, 0x80000000u, 0.0},
        {9, 8, 0, 0.0, UINT64_MAX, 1.8446744073709552e19, uint64_t{1} << 63, 0.0},
        {10, 4, 0, -FLT_MAX, 0, FLT_MAX, 0, 0.0},
        {11, 8, 0, -DBL_MAX, 0, DBL_MAX, 0, 0.0},
        {12, 0, 0, 0.0, 0, 0.0, 0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(dataTypeSize(r.code), r.size);
        EXPECT_EQ(dataTypeMin(r.code), r.min);
        EXPECT_EQ(dataTypeMinDouble(r.code), r.minDouble);
        EXPECT_EQ(dataTypeMax(r.code), r.max);
        // Equality is exact, on the nearest double: for code 5, 9223372036854775807.0 is stored as
        // 2^63.
        EXPECT_EQ(dataTypeMaxDouble(r.code), r.maxDouble);
        EXPECT_EQ(dataTypeOffset(r.code), r.offset);
        EXPECT_EQ(dataTypeOffsetDouble(r.code), r.offsetDouble);
    }
}
