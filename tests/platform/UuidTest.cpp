/*
 * Covers generation, comparison and text conversion of Uuid. The text form has 36 characters in
 * groups of 8, 4, 4, 4 and 12 hex digits, read in either case and printed in lower case, while the
 * first field is held as a host-order number.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

TEST(UuidTest, DefaultIsNilAndGeneratedIsNot)
{
    Uuid uuid;
    EXPECT_TRUE(uuid.isNil());
    uuid.generate();
    EXPECT_FALSE(uuid.isNil());

    Uuid other;
    other.generate();
    EXPECT_NE(uuid, other);
    Uuid copy(uuid);
    EXPECT_EQ(copy, uuid);
    EXPECT_FALSE(Uuid::create()->isNil());
}

// Version 4 and the RFC 4122 variant show in the text form only when the
// GUID layout is converted correctly.
TEST(UuidTest, GeneratedTextCarriesVersionAndVariant)
{
    Uuid uuid;
    uuid.generate();
    std::string text = uuid.toString();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group (8 + 1 + 4 + 1) and index 19 the fourth, five characters on.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

TEST(UuidTest, ParsesAndPrintsTheTextForm)
{
    Uuid uuid;
    EXPECT_FALSE(uuid.fromString(""));
    EXPECT_TRUE(uuid.isNil());

    ASSERT_TRUE(uuid.fromString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(uuid.toString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    // On a little-endian host the low byte of 0x0A1B2C3D comes first.
    EXPECT_EQ(uuid.data()[0], 0x3D) << "data1 is stored in host byte order";

    ASSERT_TRUE(uuid.fromString("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(uuid.isNil());
}

TEST(UuidTest, RefusesTextThatIsNoUuid)
{
    // In order: braces, a digit short, a digit too many, no hyphens, a letter beyond f, an
    // underscore for the last hyphen.
    const char* texts[] = {
        "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
        "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f",
        "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f90",
        "0a1b2c3d4e5f60718293a4b5c6d7e8f9",
        "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg",
        "0a1b2c3d-4e5f-6071-8293_a4b5c6d7e8f9",
    };
    for (const char* text : texts) {
        Uuid uuid;
        EXPECT_FALSE(uuid.fromString(text)) << text;
    }
}
