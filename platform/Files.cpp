#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

bool createDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error && std::filesystem::is_directory(path, error);
}

std::string formatString(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        buffer[0] = '\0';
    return buffer;
}

int64_t fileSize(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error(std::string("stat() failed: ") + std::strerror(errno));
    return status.st_size;
}

namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

File openFile(const std::string& path, const char* mode)
{
    File file(std::fopen(path.c_str(), mode));
    if (!file)
        throw std::runtime_error(std::string("fopen() failed: ") + std::strerror(errno));
    return file;
}

bool readRaw(const std::string& path, uint8_t* buffer, size_t capacity)
{
    const int64_t size = fileSize(path);
    const size_t n = size < 0 ? 0 : std::min(static_cast<uint64_t>(size), static_cast<uint64_t>(capacity));
    File file = openFile(path, "rb");
    size_t done = 0;
    while (done < n) {
        size_t got = std::fread(buffer + done, 1, n - done, file.get());
        if (got == 0)
            break;
        done += got;
    }
    if (done != n)
        throw std::runtime_error("fread() failed");
    return true;
}

[[noreturn]] void throwParseError()
{
    throw std::runtime_error(std::string("sscanf() failed: ") + std::strerror(errno));
}

// One Intel HEX line: ":" byte count, 16-bit address, record type, data, checksum.
struct HexRecord {
    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
};

constexpr unsigned hexDataRecord = 0;
constexpr size_t hexLineChunk = 1024;
constexpr size_t hexDataStart = 9;

HexRecord parseHexHeader(const char* line)
{
    HexRecord record;
    if (std::sscanf(line, ":%02x%04x%02x", &record.count, &record.address, &record.type) != 3)
        throwParseError();
    return record;
}

bool isHexData(const HexRecord& record)
{
    return record.type == hexDataRecord && record.count != 0;
}

// Checks a data record's bytes and, when a buffer is given, stores them there.
void storeHexData(const char* line, const HexRecord& record, uint8_t* buffer)
{
    const size_t length = std::strlen(line);
    for (unsigned i = 0; i < record.count; ++i) {
        const size_t at = hexDataStart + 2 * size_t{i};
        unsigned byte;
        if (at >= length || std::sscanf(line + at, "%02x", &byte) != 1)
            throwParseError();
        if (buffer != nullptr)
            buffer[record.address + i] = static_cast<uint8_t>(byte);
    }
}

// Every line must open with a record header and every data record's bytes
// must parse; records that fit the buffer are stored when one is given. False
// when a data record reaches beyond the buffer. Checksums are not examined;
// records other than data (end of file, extended addresses) are skipped and
// reading goes on to the end of the file.
bool scanHexFile(std::FILE* file, uint8_t* buffer, size_t capacity)
{
    char line[hexLineChunk];
    bool fits = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const HexRecord record = parseHexHeader(line);
        if (!isHexData(record))
            continue;
        const bool inside = uint64_t{record.address} + record.count <= capacity;
        fits = fits && inside;
        storeHexData(line, record, inside ? buffer : nullptr);
    }
    return fits;
}

// The first pass stores nothing, so that a bad record anywhere leaves the
// buffer as it was. The second checks every record again: the file may have
// changed in between.
bool readIntelHex(const std::string& path, uint8_t* buffer, size_t capacity)
{
    File file = openFile(path, "r");
    if (!scanHexFile(file.get(), nullptr, capacity))
        return false;
    std::rewind(file.get());
    return scanHexFile(file.get(), buffer, capacity);
}

} // namespace

bool readFile(const std::string& path, uint8_t* buffer, size_t capacity, int format)
{
    if (buffer == nullptr)
        return false;
    switch (format) {
    case FileFormatRaw:
        return readRaw(path, buffer, capacity);
    case FileFormatIntelHex:
        return readIntelHex(path, buffer, capacity);
    default:
        throw std::runtime_error("Unknown format!");
    }
}
