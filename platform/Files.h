#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Creates the folder and every missing parent; true also when it exists.
bool createDirectories(const std::string& path);

// printf-style formatting; the result is cut at 511 characters.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file's size in bytes; std::runtime_error "stat() failed: ..." when the
// file cannot be examined.
int64_t fileSize(const std::string& path);

enum FileFormat : int {
    FileFormatRaw = 0,
    FileFormatIntelHex = 1,
};

// Reads a file into buffer, writing at most capacity bytes: raw bytes (the
// first min(file size, capacity) bytes) or Intel HEX data records (each byte
// at its record's address). False for a null buffer and for an Intel HEX data
// record that reaches beyond capacity, in which case nothing is written.
// Failures to open, read or parse the file throw std::runtime_error.
bool readFile(const std::string& path, uint8_t* buffer, size_t capacity, int format);
