/*
 * Pins three decisions of ZOLMA: whether a peer address is accepted, whether a discovery datagram
 * gets an answer, and whether a device is served. For access, the allow list is searched first,
 * then the deny list, and the first matching rule decides and is named in the log; a peer matching
 * neither is accepted. Discovery applies the same kind of rules but stays silent. The helpers turn
 * CIDR and dotted text into the values these functions take, failing the test when a text does not
 * parse.
 */
#include "server/ZOLMA.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/IPv4Address.h"
#include "tests/server/RecordingLog.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Order is kept, since the first match decides. EXPECT rather than ASSERT, because a fatal
// assertion needs a function returning void.
std::list<ZOLMAConfig::AccessRule> rules(const std::vector<std::string>& texts)
{
    std::list<ZOLMAConfig::AccessRule> result;
    for (const std::string& text : texts) {
        ZOLMAConfig::AccessRule rule;
        EXPECT_TRUE(ZOLMAConfig::parseCidr(text, rule)) << text;
        result.push_back(rule);
    }
    return result;
}

uint32_t address(const char* text)
{
    uint32_t value = 0;
    EXPECT_TRUE(parseIPv4Address(text, &value)) << text;
    return value;
}

struct AccessCase {
    const char* name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    const char* peer;
    bool allowed;
    // The line logged at level info with logging asked for; empty for none.
    std::string line;
};

// GoogleTest finds this overload by argument lookup and shows the case name in place of the raw
// bytes of the struct.
void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccessRulesTest : public testing::TestWithParam<AccessCase> {};

TEST_P(AccessRulesTest, DecidesAndNamesTheDecidingRule)
{
    const AccessCase& c = GetParam();
    ZOLMAConfig::InterfaceSettings settings;
    settings.allow = rules(c.allow);
    settings.deny = rules(c.deny);

    // Must exist before the first decision, so that its line is recorded.
    const RecordingLog log;
    EXPECT_EQ(ZOLMA::isAccessAllowed(address(c.peer), settings, true), c.allowed);
    if (c.line.empty())
        EXPECT_THAT(log.lines(), IsEmpty());
    else
        EXPECT_THAT(log.lines(), ElementsAre(std::make_pair(int(LogLevelInfo), c.line)));

    // The same decision without logging, and with logging below info.
    EXPECT_EQ(ZOLMA::isAccessAllowed(address(c.peer), settings, false), c.allowed);
    g_logLevel = LogLevelWarning;
    EXPECT_EQ(ZOLMA::isAccessAllowed(address(c.peer), settings, true), c.allowed);
    // Neither the call without logging nor the one at warning level may add a line, so the count
    // stays where the first call left it.
    EXPECT_EQ(log.lines().size(), c.line.empty() ? 0u : 1u);
}

// The configuration adds a deny rule for every address to settings that have
// allow rules and no deny rules; the cases with allow rules show it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRulesTest,
    testing::Values(
        AccessCase{"NoRulesAcceptsEveryone", {}, {}, "192.168.1.1", true, ""},
        AccessCase{"AllowRuleAccepts", {"10.0.0.0/8"}, {"0.0.0.0/0"}, "10.1.2.3", true,
                   "Client 10.1.2.3 accepted by rule: 10.0.0.0/8"},
        AccessCase{"OutsideTheAllowRuleTheAddedDenyRuleRefuses", {"10.0.0.0/8"}, {"0.0.0.0/0"}, "192.168.1.1",
                   false, "Client 192.168.1.1 rejected by rule: 0.0.0.0/0"},
        AccessCase{"AllowWinsOverAMatchingDeny", {"192.168.0.0/16"}, {"192.168.1.0/24"}, "192.168.1.7", true,
                   "Client 192.168.1.7 accepted by rule: 192.168.0.0/16"},
        AccessCase{"FirstMatchingAllowRuleIsNamed", {"10.1.0.0/16", "10.0.0.0/8"}, {}, "10.1.2.3", true,
                   "Client 10.1.2.3 accepted by rule: 10.1.0.0/16"},
        AccessCase{"FirstMatchingDenyRuleIsNamed", {}, {"10.1.2.0/24", "10.0.0.0/8"}, "10.1.2.3", false,
                   "Client 10.1.2.3 rejected by rule: 10.1.2.0/24"},
        AccessCase{"AllowMatchingNothingFallsThroughToDeny", {"10.0.0.0/8"}, {"172.16.0.0/12"}, "172.16.5.4",
                   false, "Client 172.16.5.4 rejected by rule: 172.16.0.0/12"},
        AccessCase{"MatchingNeitherListAccepts", {"10.0.0.0/8"}, {"172.16.0.0/12"}, "192.168.1.1", true, ""},
        AccessCase{"HostRuleMatchesOnlyItsAddress", {}, {"127.0.0.1/32"}, "127.0.0.2", true, ""},
        AccessCase{"HostRuleRefusesItsAddress", {}, {"127.0.0.1/32"}, "127.0.0.1", false,
                   "Client 127.0.0.1 rejected by rule: 127.0.0.1/32"}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

TEST(DiscoveryQueryTest, OnlyTheExactQueryFromAnAdmittedSenderIsAnswered)
{
    ZOLMAConfig::InterfaceSettings settings;
    settings.deny = rules({"10.9.0.0/16"});
    const std::string query = "Qorvan#?";
    struct Case {
        const char* name;
        // A std::string carries its length, so the appended zero byte counts and the nine-byte
        // case really passes nine bytes.
        std::string datagram;
        const char* sender;
        bool discovery;
        bool answered;
    } cases[] = {
        {"the query", query, "10.1.2.3", true, true},
        {"a ninth byte", query + '\0', "10.1.2.3", true, false},
        {"seven bytes", query.substr(0, 7), "10.1.2.3", true, false},
        {"another last byte", "Qorvan#!", "10.1.2.3", true, false},
        {"the reply", "Qorvan#ZOLMA", "10.1.2.3", true, false},
        {"nothing", "", "10.1.2.3", true, false},
        {"a denied sender", query, "10.9.0.1", true, false},
        {"discovery off", query, "10.1.2.3", false, false},
    };
    const RecordingLog log;
    for (const Case& c : cases) {
        settings.discovery = c.discovery;
        EXPECT_EQ(ZOLMA::answersDiscovery(settings, address(c.sender), c.datagram.data(), c.datagram.size()),
                  c.answered)
            << c.name;
    }
    EXPECT_THAT(log.lines(), IsEmpty()) << "discovery decisions are never logged";
}

struct DeviceCase {
    uint32_t productId;
    uint32_t serialNumber;
    bool served;
};

TEST(SupportedDeviceTest, ServesTheListedProductsAndOneSerialNumberWhateverItsProduct)
{
    // Serial number 24584 is served under products 40 and 0, neither of which is served with
    // another serial number here. 0x12000000 is the served product 18 with its bytes reversed, and
    // must not match.
    const DeviceCase cases[] = {
        {2, 30001, true},    {18, 1, true},      {22, 2, true},       {25, 3, true},     {31, 4, true},
        {32, 5, true},       {40, 24584, true},  {0, 24584, true},    {40, 24585, false}, {40, 20009, false},
        {0, 0, false},       {1, 7, false},      {19, 7, false},      {33, 7, false},    {0x12000000, 7, false},
    };
    for (const DeviceCase& c : cases)
        EXPECT_EQ(ZOLMA::isSupportedDevice(c.productId, c.serialNumber), c.served)
            << "product " << c.productId << ", serial " << c.serialNumber;
}

} // namespace
