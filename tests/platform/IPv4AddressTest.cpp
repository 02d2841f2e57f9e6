/*
 * Checks the conversion between dotted IPv4 text and a 32-bit number with the first part in its
 * highest byte, and then what the machine reports about itself: host name, local addresses and
 * broadcast addresses. The parser accepts a narrow form and leaves its output alone when it
 * refuses. Since the machine's interfaces are not known in advance, the last tests rely on the
 * loopback network.
 */
#include "platform/IPv4Address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

TEST(IPv4AddressTest, ParseDottedText)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {
        {"192.168.1.20", true, 0xC0A80114},
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", false, 0},
        {"not an address", false, 0},
        {"", false, 0},
        {"1.2.3.4x", false, 0},
        {"256.1.1.1", false, 0},
        // Only the four-number decimal form: every other form that C's
        // address parsers know names another address than it seems to.
        {"127.1", false, 0},
        {"192.168.1", false, 0},
        {"127", false, 0},
        {"010.0.0.1", false, 0},
        {"10.0.0.01", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"10.0.0.1 junk", false, 0},
        {" 10.0.0.1", false, 0},
        {"10.0.0.1 ", false, 0},
        {"+10.0.0.1", false, 0},
        {"10.0.0.1.5", false, 0},
        {"10..0.1", false, 0},
        {"1.2.3.4/8", false, 0},
        {"10.0.0.0", true, 0x0A000000},
        {"255.255.255.254", true, 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The refused rows of the table hold address 0, so a starting value other than 0 is needed
        // to notice a parser that clears the output on failure.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(parseIPv4Address(c.text, &address), c.ok);
        EXPECT_EQ(address, c.ok ? c.address : 0xDEADBEEF) << "stored only on success";
    }
    uint32_t untouched = 7;
    EXPECT_FALSE(parseIPv4Address(nullptr, &untouched));
    EXPECT_FALSE(resolveIPv4Address("localhost", &untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(IPv4AddressTest, AddressToText)
{
    EXPECT_EQ(ipv4AddressToString(0xC0A80114), "192.168.1.20");
    // This address can be written as text although parseIPv4Address refuses it, so a round trip
    // through text does not work for every value.
    EXPECT_EQ(ipv4AddressToString(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(ipv4AddressToString(0), "0.0.0.0");
}

TEST(IPv4AddressTest, HostNameIsTheSystems)
{
    char expected[1024] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(hostName(), expected);
    EXPECT_FALSE(hostName().empty());
}

TEST(IPv4AddressTest, LocalAddresses)
{
    EXPECT_TRUE(isLocalIPv4Address("127.0.0.1"));
    EXPECT_FALSE(isLocalIPv4Address("0.0.0.0"));
    // This address lies in a range reserved for documentation, so no interface should carry it.
    EXPECT_FALSE(isLocalIPv4Address("203.0.113.77"));
    EXPECT_FALSE(isLocalIPv4Address("localhost"));
    EXPECT_FALSE(isLocalIPv4Address(""));
}

TEST(IPv4AddressTest, BroadcastAddressesIncludeTheLoopbackSubnet)
{
    std::vector<uint32_t> out{1};
    ASSERT_TRUE(broadcastAddresses(out));
    EXPECT_NE(std::find(out.begin(), out.end(), 0x7FFFFFFFu), out.end()) << "127.255.255.255";
    EXPECT_EQ(std::find(out.begin(), out.end(), 1u), out.end()) << "emptied first";
}
