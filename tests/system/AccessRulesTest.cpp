// Allow and deny rules, global and per interface: who may connect, which rule
// decided and what a refused peer gets (nothing but the end of the connection).
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace systest;

namespace systest {

// One row of the table: the settings text placed in the server's and in the interface's part of
// the configuration, and the outcome for a peer at 127.0.0.1. A row that is refused must name a
// rule, because the test waits for the rejection line that contains it.
struct AccessCase {
    const char* name;
    std::string serverSettings;
    std::string interfaceSettings;
    bool accepted;
    std::string rule; // the rule named in the log line; empty: no rule line
};

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// AccessCase; without it a failing case would be shown as raw bytes.
void PrintTo(const AccessCase& access, std::ostream* out)
{
    *out << access.name;
}

} // namespace systest

namespace {

class AccessRules : public ServerTest, public ::testing::WithParamInterface<AccessCase> {};

bool isRuleLine(const LogLine& line)
{
    return line.text.rfind("Client 127.0.0.1 ", 0) == 0;
}

} // namespace

// Connects twice, so that the rule is shown to decide for each connection and not just for the
// first one after the start.
TEST_P(AccessRules, DecideWhoConnects)
{
    const AccessCase& access = GetParam();
    ServerSetup setup;
    setup.serverSettings = access.serverSettings;
    setup.interfaceSettings = access.interfaceSettings;
    startServer(setup);

    // Index of the first log line not yet accounted for. Moving it past each attempt's last line
    // keeps the second attempt from matching lines of the first.
    size_t from = 0;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("connection " + std::to_string(attempt));
        ProtocolClient client = connect();
        const std::string connected = "Client #1 connected (127.0.0.1:" + std::to_string(client.localPort()) + ")";
        if (access.accepted) {
            EXPECT_EQ(client.request(0x001).text(), "ZOLMA");
            const size_t line = expectLog(connected, "info", from);
            if (!access.rule.empty()) {
                // Searched from the same index as the connected line, not from behind it;
                // otherwise the comparison of the two positions would prove nothing.
                const size_t ruleLine = expectLog("Client 127.0.0.1 accepted by rule: " + access.rule, "info", from);
                EXPECT_LT(ruleLine, line) << "the rule decides before the client is made";
            }
            // Both attempts expect the name "Client #1", so the first client must be logged as
            // gone before the next one connects.
            client.close();
            from = expectLog("Client #1 disconnected", "info", line) + 1;
        } else {
            Bytes received;
            EXPECT_TRUE(client.waitForClose(kReplyDeadline, &received));
            EXPECT_TRUE(received.empty()) << "a refused peer gets nothing";
            from = expectLog("Client 127.0.0.1 rejected by rule: " + access.rule, "info", from) + 1;
        }
    }
    // One rejection per attempt makes two, and no "Client #" line may exist, since a refused peer
    // never becomes a numbered client.
    if (!access.accepted) {
        EXPECT_EQ(server().count("info", "Client 127.0.0.1 rejected by rule: " + access.rule), 2u);
        for (const LogLine& line : server().log())
            EXPECT_EQ(line.text.rfind("Client #", 0), std::string::npos) << line.text;
    }
    if (access.rule.empty()) {
        for (const LogLine& line : server().log())
            EXPECT_FALSE(isRuleLine(line)) << line.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, AccessRules,
    ::testing::Values(
        AccessCase{"NoRules", "", "", true, ""},
        AccessCase{"GlobalAllow", "  allow = [ \"127.0.0.1/32\" ];", "", true, "127.0.0.1/32"},
        AccessCase{"AllowEverything", "  allow = [ \"0.0.0.0/0\" ];", "", true, "0.0.0.0/0"},
        AccessCase{"GlobalDeny", "  deny = [ \"127.0.0.0/8\" ];", "", false, "127.0.0.0/8"},
        // An allow list that does not name the peer refuses it by the
        // deny-all rule that comes with it.
        AccessCase{"AllowElsewhere", "  allow = [ \"10.0.0.0/8\" ];", "", false, "0.0.0.0/0"},
        AccessCase{"AllowElsewhereExplicitDeny", "  allow = [ \"10.0.0.0/8\" ];\n  deny = [ \"127.0.0.0/8\" ];", "",
                   false, "127.0.0.0/8"},
        AccessCase{"AllowWinsOverDeny", "  allow = [ \"127.0.0.0/8\" ];\n  deny = [ \"127.0.0.1/32\" ];", "", true,
                   "127.0.0.0/8"},
        AccessCase{"FirstMatchingDenyIsNamed", "  deny = [ \"10.0.0.0/8\", \"127.0.0.0/16\", \"127.0.0.1/32\" ];", "",
                   false, "127.0.0.0/16"},
        // Bits of the network outside the mask do not count.
        AccessCase{"NetworkBitsOutsideTheMask", "  deny = [ \"127.9.8.7/8\" ];", "", false, "127.9.8.7/8"},
        AccessCase{"NoMatchingRule", "  deny = [ \"10.0.0.0/8\", \"127.0.0.2/32\" ];", "", true, ""},
        // The interface's own rules come before the global ones.
        AccessCase{"InterfaceAllowBeforeGlobalDeny", "  deny = [ \"0.0.0.0/0\" ];",
                   "      allow = [ \"127.0.0.1/32\" ];", true, "127.0.0.1/32"},
        AccessCase{"InterfaceDenyBeforeGlobalDeny", "  deny = [ \"0.0.0.0/0\" ];",
                   "      deny = [ \"127.0.0.0/24\" ];", false, "127.0.0.0/24"},
        AccessCase{"GlobalAllowBehindInterfaceAllow", "  allow = [ \"127.0.0.0/8\" ];",
                   "      allow = [ \"10.0.0.0/8\" ];", true, "127.0.0.0/8"}),
    CaseName());
