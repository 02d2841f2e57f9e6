#pragma once

#include <cstdint>

// Sample formats of raw measurement data; any other code names no format.
enum DataType : int {
    DataTypeUInt16Range = 1, // 16-bit samples of the unsigned range, no offset
    DataTypeInt8 = 2,
    DataTypeInt16 = 3,
    DataTypeInt32 = 4,
    DataTypeInt64 = 5,
    DataTypeUInt8 = 6,
    DataTypeUInt16 = 7,
    DataTypeUInt32 = 8,
    DataTypeUInt64 = 9,
    DataTypeFloat = 10,
    DataTypeDouble = 11,
};

// Size in bytes of one sample; 0 for an unknown code.
uint64_t dataTypeSize(int dataType);
// The following answer 0 for codes outside the ranges noted.
int64_t dataTypeMin(int dataType);          // signed integers (2-5)
double dataTypeMinDouble(int dataType);     // 2-11
uint64_t dataTypeMax(int dataType);         // integers (1-9)
double dataTypeMaxDouble(int dataType);     // 1-11
uint64_t dataTypeOffset(int dataType);      // unsigned integers (6-9): 2^(bits - 1)
double dataTypeOffsetDouble(int dataType);  // 6 and 7 only
