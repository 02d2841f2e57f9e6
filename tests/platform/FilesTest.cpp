/*
 * Exercises the file helpers: making folders, formatting short strings, measuring files and
 * reading them raw or as Intel HEX. Tests that touch the disk work in a temporary folder of their
 * own. Failure shows in two ways: a false result for a request that cannot be met, such as a null
 * buffer or too small a capacity for the HEX data, and a std::runtime_error with a fixed opening
 * text for a missing file, an unknown format or a malformed record.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/ErrorText.h"
#include "tests/platform/TemporaryFolder.h"

TEST(FilesTest, CreateDirectoriesMakesEveryMissingParent)
{
    TemporaryFolder folder;
    const std::string nested = folder.file("a/b/c");
    EXPECT_TRUE(createDirectories(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(createDirectories(nested)) << "an existing folder";
    // A trailing slash adds no empty last component that would make the call fail.
    EXPECT_TRUE(createDirectories(folder.file("d/e/")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("d/e")));
}

TEST(FilesTest, CreateDirectoriesFailsWhereAFileStands)
{
    TemporaryFolder folder;
    const std::string file = folder.write("plain", "x");
    // The path exists already, yet this is a failure, unlike the existing folder in the test
    // before: success means that a folder is there.
    EXPECT_FALSE(createDirectories(file));
    EXPECT_FALSE(createDirectories(file + "/below"));
    EXPECT_FALSE(createDirectories(""));
}

TEST(FilesTest, FormatStringCutsAt511Characters)
{
    EXPECT_EQ(formatString("%s=%d", "port", 5450), "port=5450");
    std::string long600(600, 'q');
    EXPECT_EQ(formatString("%s", long600.c_str()), long600.substr(0, 511));
}

TEST(FilesTest, FileSizeAndItsFailure)
{
    TemporaryFolder folder;
    EXPECT_EQ(fileSize(folder.write("ten", "0123456789")), 10);
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { fileSize(folder.file("missing")); }),
              "stat() failed: No such file or directory");
}

TEST(FilesTest, ReadRawBytesUpToTheCapacity)
{
    TemporaryFolder folder;
    const std::string path = folder.write("raw", "0123456789");

    // The buffer is two bytes longer than the capacity passed below, so a write beyond the 4
    // allowed bytes would change one of the 0xEE at its end.
    std::vector<uint8_t> small(6, 0xEE);
    ASSERT_TRUE(readFile(path, small.data(), 4, FileFormatRaw));
    EXPECT_EQ(small, (std::vector<uint8_t>{'0', '1', '2', '3', 0xEE, 0xEE}));

    std::vector<uint8_t> large(12, 0xEE);
    ASSERT_TRUE(readFile(path, large.data(), large.size(), FileFormatRaw));
    EXPECT_EQ(std::string(large.begin(), large.begin() + 10), "0123456789");
    // The file ends after 10 bytes, and index 10 is the first one past them: no terminator or
    // padding is stored.
    EXPECT_EQ(large[10], 0xEE);

    EXPECT_FALSE(readFile(path, nullptr, 4, FileFormatRaw));
    // Path, buffer and capacity are all usable here, so the format number alone causes the
    // exception.
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { readFile(path, large.data(), 4, 2); }), "Unknown format!");
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { readFile(folder.file("missing"), large.data(), 4, FileFormatRaw); }),
              "stat() failed: No such file or directory");
}

namespace {

// Two data records covering 0x0000-0x000F, an extended address record and the
// end record; checksums are not examined.
const char* const hexFile = ":080000000001020304050607DC\n"
                            ":08000800A8A9AAABACADAEAF00\n"
                            ":020000040000FA\n"
                            ":00000001FF\n";

} // namespace

TEST(FilesTest, ReadIntelHexFillsTheAddressedBytesOnly)
{
    TemporaryFolder folder;
    const std::string path = folder.write("image.hex", hexFile);
    std::vector<uint8_t> buffer(32, 0xEE);
    ASSERT_TRUE(readFile(path, buffer.data(), buffer.size(), FileFormatIntelHex));
    // The first record puts 8 bytes at address 0x0000 and the second puts 8 at 0x0008, which fills
    // indexes 0 to 15. The rest must keep its 0xEE, as the reader does not clear the buffer.
    std::vector<uint8_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    expected.resize(32, 0xEE);
    EXPECT_EQ(buffer, expected);
}

TEST(FilesTest, ReadIntelHexRefusesRecordsBeyondTheCapacity)
{
    TemporaryFolder folder;
    const std::string path = folder.write("image.hex", hexFile);
    std::vector<uint8_t> buffer(32, 0xEE);
    // The second record ends at 8 + 8 = 16, so a capacity of 15 is one byte short and 16 is just
    // enough. The first record would fit by itself, but it must not be stored either.
    EXPECT_FALSE(readFile(path, buffer.data(), 15, FileFormatIntelHex));
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xEE)) << "nothing is written";
    EXPECT_TRUE(readFile(path, buffer.data(), 16, FileFormatIntelHex));
}

TEST(FilesTest, ReadIntelHexWritesNothingWhenALaterRecordIsBad)
{
    TemporaryFolder folder;
    std::vector<uint8_t> buffer(32, 0xEE);
    // These lines follow the end record of hexFile, so the reader has to go on past that record to
    // find them. By then both good data records have been read, and still none of their bytes may
    // reach the buffer.
    for (const char* later : {":0200100001ZZ00\n", ":04001000010203\n", "not a record\n"}) {
        SCOPED_TRACE(later);
        const std::string path = folder.write("bad.hex", std::string(hexFile) + later);
        EXPECT_THROW(readFile(path, buffer.data(), buffer.size(), FileFormatIntelHex), std::runtime_error);
        EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xEE));
    }
}

TEST(FilesTest, ReadIntelHexFailures)
{
    TemporaryFolder folder;
    std::vector<uint8_t> buffer(32, 0xEE);
    struct Case {
        const char* name;
        const char* contents;
    } cases[] = {
        {"line without a record header", ":00000001FF\nnot a record\n"},
        {"data byte that does not parse", ":0200000001ZZ00\n"},
        {"data shorter than its count", ":04000000010203\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("bad.hex", c.contents);
        // Calling rfind with position 0 gives 0 only when the text starts with the prefix; what
        // follows the prefix is left open.
        EXPECT_EQ(errorTextOf<std::runtime_error>([&] { readFile(path, buffer.data(), buffer.size(), FileFormatIntelHex); })
                      .rfind("sscanf() failed: ", 0),
                  0u);
    }
    // A missing HEX file is reported by fopen(), whereas the raw format reports it by stat(), so
    // the two texts differ.
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { readFile(folder.file("missing.hex"), buffer.data(), 32, FileFormatIntelHex); }),
              "fopen() failed: No such file or directory");
}
