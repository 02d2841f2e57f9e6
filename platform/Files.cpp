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

// First pass: every line must open with a record header, and no data record
// may reach beyond the buffer, so a refused file writes nothing.
bool checkHexFile(std::FILE* file, size_t capacity)
{
    char line[hexLineChunk];
    bool fits = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        HexRecord record = parseHexHeader(line);
        if (isHexData(record) && uint64_t{record.address} + record.count > capacity)
            fits = false;
    }
    return fits;
}

void storeHexData(const char* line, const HexRecord& record, uint8_t* buffer)
{
    const size_t length = std::strlen(line);
    for (unsigned i = 0; i < record.count; ++i) {
        const size_t at = hexDataStart + 2 * size_t{i};
        unsigned byte;
        if (at >= length || std::sscanf(line + at, "%02x", &byte) != 1)
            throwParseError();
        buffer[record.address + i] = static_cast<uint8_t>(byte);
    }
}

// Checksums are not examined; records other than data (end of file, extended
// addresses) are skipped and reading goes on to the end of the file.
bool readIntelHex(const std::string& path, uint8_t* buffer, size_t capacity)
{
    File file = openFile(path, "r");
    if (!checkHexFile(file.get(), capacity))
        return false;
    std::rewind(file.get());
    char line[hexLineChunk];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        HexRecord record = parseHexHeader(line);
        if (isHexData(record))
            storeHexData(line, record, buffer);
    }
    return true;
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
