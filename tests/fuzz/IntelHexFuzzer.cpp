// The file reader on any file, mostly in Intel HEX form. The first three
// bytes choose the buffer's capacity (bits 0-16, up to 131071 bytes) and the
// format (bit 17 of them: raw bytes); the rest is the file.
//
// Checks: nothing is written outside the buffer (the buffer has exactly its
// capacity, for the address sanitizer); a read that fails or refuses the
// file leaves the buffer as it was; only std::runtime_error is thrown.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "platform/Files.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t choice = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16;
    const size_t capacity = choice & 0x1FFFF;
    const int format = (choice & 0x20000) != 0 ? FileFormatRaw : FileFormatIntelHex;
    const MemoryFile file(data + 3, size - 3);

    constexpr uint8_t untouched = 0xA5;
    const auto buffer = std::make_unique<uint8_t[]>(capacity);
    std::fill_n(buffer.get(), capacity, untouched);
    bool stored = false;
    try {
        stored = readFile(file.path(), buffer.get(), capacity, format);
    } catch (const std::runtime_error&) {
    }
    if (!stored)
        fuzzCheck(std::all_of(buffer.get(), buffer.get() + capacity, [](uint8_t b) { return b == untouched; }),
                  "a read that failed wrote into the buffer");
    return 0;
}
