#include "server/ZOLMAConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/AbstractLog.h"
#include "platform/IPv4Address.h"
#include "platform/Log.h"
#include "tests/platform/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using AccessRule = ZOLMAConfig::AccessRule;
using ConfigData = ZOLMAConfig::ConfigData;
using InterfaceSettings = ZOLMAConfig::InterfaceSettings;

const char kUuid1[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kUuid2[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char kNilUuid[] = "00000000-0000-0000-0000-000000000000";

class CaptureLog : public AbstractLog {
public:
    std::vector<std::pair<int, std::string>> lines;

protected:
    void write(int level, const std::string& text) override { lines.emplace_back(level, text); }
};

Uuid uuidOf(const char* text)
{
    Uuid uuid;
    EXPECT_TRUE(uuid.fromString(text));
    return uuid;
}

auto ruleFields(const AccessRule& rule) { return std::make_tuple(rule.text, rule.network, rule.mask); }

std::vector<std::tuple<std::string, uint32_t, uint32_t>> rules(const std::list<AccessRule>& list)
{
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> result;
    for (const AccessRule& rule : list)
        result.push_back(ruleFields(rule));
    return result;
}

std::tuple<std::string, uint32_t, uint32_t> rule(const char* text, uint32_t network, uint32_t mask)
{
    return {text, network, mask};
}

// Every test gets its own folder with the configuration file, and the UUID
// file's folder pointed there, and a log that records every line.
class ZOLMAConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        file = dir + "/zolma.cfg";
        setenv("ZOLMA_APPDATA_DIR", (dir + "/appdata").c_str(), 1);
        log = new CaptureLog;
        g_log = log;
        g_logLevel = LogLevelInfo;
    }

    void TearDown() override
    {
        destroyLogGlobals();
        unsetenv("ZOLMA_APPDATA_DIR");
    }

    void writeConfig(const std::string& text) { std::ofstream(file) << text; }

    void writeUuidFile(const std::string& text)
    {
        fs::create_directories(dir + "/appdata/Qorvan/ZOLMA");
        folder.write("appdata/Qorvan/ZOLMA/uuid", text);
    }

    std::unique_ptr<ZOLMAConfig> load(const std::string& text)
    {
        writeConfig(text);
        return std::make_unique<ZOLMAConfig>(file);
    }

    static ConfigData snapshot(const ZOLMAConfig& config)
    {
        auto lock = config.sharedLock();
        return config.data();
    }

    ConfigData loaded(const std::string& text) { return snapshot(*load(text)); }

    std::vector<std::string> logged(int level) const
    {
        std::vector<std::string> texts;
        for (const auto& [lineLevel, text] : log->lines) {
            if (lineLevel == level)
                texts.push_back(text);
        }
        return texts;
    }

    // The message of the load's std::runtime_error, which must also be logged
    // as the only error line.
    std::string loadError(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(logged(LogLevelError), ElementsAre(e.what()));
            return e.what();
        }
        ADD_FAILURE() << "the load succeeded";
        return std::string();
    }

    std::string loadError(const std::string& text)
    {
        return loadError([&] { load(text); });
    }

    TemporaryFolder folder;
    const std::string dir = folder.path().string();
    std::string file;
    CaptureLog* log = nullptr;
};

struct ErrorCase {
    const char* title;
    const char* text;
    const char* message; // behind the file name
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.title; }

class ConfigErrors : public ZOLMAConfigTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ConfigErrors, FailWithFileAndLine)
{
    EXPECT_EQ(loadError(GetParam().text), file + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigErrors,
    testing::Values(
        ErrorCase{"port 0", "server = { port = 0; };", ":1 Invalid value, valid range is 1-65535"},
        ErrorCase{"port 65536", "server = {\n port = 65536; };", ":2 Invalid value, valid range is 1-65535"},
        ErrorCase{"port beyond 32 bits", "server = { port = 4294972746L; };", ":1 Invalid value, valid range is 1-65535"},
        ErrorCase{"port text", "server = { port = \"5450\"; };", ":1 Invalid value, expected integer"},
        ErrorCase{"port float", "server = { port = 5450.0; };", ":1 Invalid value, expected integer"},
        ErrorCase{"negative rate", "server = { dataratemax = -1; };",
                  ":1 Invalid value, value must be positive or stream data rate limit"},
        ErrorCase{"negative float rate", "server = { dataratemax = -0.5; };",
                  ":1 Invalid value, value must be positive or stream data rate limit"},
        ErrorCase{"boolean rate", "server = { dataratemax = true; };", ":1 Invalid value, expected number"},
        ErrorCase{"integer discovery", "server = { discovery = 1; };", ":1 Invalid value, expected boolean"},
        ErrorCase{"text single device", "server = { singledevice = \"yes\"; };", ":1 Invalid value, expected boolean"},
        ErrorCase{"integer name", "server = { name = 5; };", ":1 Invalid value, expected string"},
        ErrorCase{"float description", "server = { description = 1.5; };", ":1 Invalid value, expected string"},
        ErrorCase{"integer uuid", "server = { uuid = 7; };", ":1 Invalid value, expected string"},
        ErrorCase{"scalar allow", "server = { allow = \"10.0.0.0/8\"; };", ":1 Invalid value, expected array"},
        ErrorCase{"list allow", "server = { allow = ( \"10.0.0.0/8\" ); };", ":1 Invalid value, expected array"},
        ErrorCase{"integer rules", "server = { deny = [ 1, 2 ]; };", ":1 Invalid value, expected string"},
        ErrorCase{"bad rule names its element's line",
                  "server = {\n  deny = [ \"10.0.0.0/8\",\n    \"10.0.0.0/33\" ];\n};",
                  ":3 Invalid value, expected CIDR notation"},
        ErrorCase{"interface without name", "server = {\n  interfaces = (\n    { port = 6000; } );\n};",
                  ":3 Missing required attribute name"},
        ErrorCase{"interface not a group", "server = { interfaces = ( \"127.0.0.1\" ); };",
                  ":1 Missing required attribute name"},
        ErrorCase{"interface name not a string", "server = { interfaces = ( { name = 127; } ); };",
                  ":1 Invalid value, expected string"},
        ErrorCase{"interface named by host name", "server = {\n  interfaces = (\n    { name = \"localhost\"; } );\n};",
                  ":3 Invalid value, expected IPv4 address"},
        ErrorCase{"short-form deny rule", "server = { deny = [ \"127/8\" ]; };",
                  ":1 Invalid value, expected CIDR notation"},
        ErrorCase{"interface named in short form", "server = { interfaces = ( { name = \"127.1\"; } ); };",
                  ":1 Invalid value, expected IPv4 address"},
        ErrorCase{"interface named with trailing text",
                  "server = { interfaces = ( { name = \"192.0.2.1 %s%n%s\"; } ); };",
                  ":1 Invalid value, expected IPv4 address"},
        // The name is checked where it is read, before the members after it.
        ErrorCase{"interface with a bad name and a bad port",
                  "server = {\n  interfaces = (\n    { name = \"010.0.0.1\";\n      port = 0; } );\n};",
                  ":3 Invalid value, expected IPv4 address"},
        ErrorCase{"interface named by the all-ones address",
                  "server = { interfaces = ( { name = \"255.255.255.255\"; } ); };",
                  ":1 Invalid value, expected IPv4 address"},
        ErrorCase{"interface port", "server = { interfaces = ( { name = \"127.0.0.1\";\n port = 0; } ); };",
                  ":2 Invalid value, valid range is 1-65535"},
        ErrorCase{"interface discovery", "server = { interfaces = ( { name = \"127.0.0.1\"; discovery = \"on\"; } ); };",
                  ":1 Invalid value, expected boolean"},
        ErrorCase{"interface rule", "server = { interfaces = ( { name = \"127.0.0.1\"; allow = [ \"x\" ]; } ); };",
                  ":1 Invalid value, expected CIDR notation"},
        ErrorCase{"serial 0", "server = { combine = ( [ 1,\n 0 ] ); };", ":2 Invalid value, valid range is 1-4294967295"},
        ErrorCase{"serial beyond 32 bits", "server = { combine = ( [ 4294967296L ] ); };",
                  ":1 Invalid value, valid range is 1-4294967295"},
        ErrorCase{"float serial", "server = { combine = ( [ 1.5 ] ); };", ":1 Invalid value, expected integer"},
        ErrorCase{"group not an array", "server = { combine = ( 5 ); };", ":1 Invalid value, expected array"}));

TEST_F(ZOLMAConfigTest, SyntaxErrorNamesFileLineAndLibconfigText)
{
    std::string message = loadError("server = {\n  port = ;\n};\n");
    EXPECT_THAT(message, testing::StartsWith(file + ":2 "));
    EXPECT_GT(message.size(), (file + ":2 ").size());
}

TEST_F(ZOLMAConfigTest, MissingFileFails)
{
    file = dir + "/missing.cfg";
    std::string message = loadError([&] { ZOLMAConfig config(file); });
    EXPECT_THAT(message, testing::StartsWith(file + ":"));
}

TEST_F(ZOLMAConfigTest, FileTextReachesTheLogOnlyAsText)
{
    // A file name full of conversions, in an error and in a warning.
    file = dir + "/%s%n%s.cfg";
    EXPECT_EQ(loadError("server = { port = 0; };"), file + ":1 Invalid value, valid range is 1-65535");

    log->lines.clear();
    loaded("server = {\n port = 5451;\n discovery = true;\n};");
    EXPECT_THAT(logged(LogLevelWarning),
                ElementsAre(file + ":3 Discovery may only be enabled when the default port 5450 is used"));
}

struct GlobalCase {
    const char* title;
    const char* text;
    uint16_t port;
    double dataRateMax;
    bool discovery;
    const char* warning; // behind the file name; empty for none
};

std::ostream& operator<<(std::ostream& out, const GlobalCase& c) { return out << c.title; }

class GlobalSettings : public ZOLMAConfigTest, public testing::WithParamInterface<GlobalCase> {};

TEST_P(GlobalSettings, ReadPortRateAndDiscovery)
{
    const GlobalCase& c = GetParam();
    InterfaceSettings global = loaded(c.text).global;
    EXPECT_EQ(global.name, "Global");
    EXPECT_EQ(global.port, c.port);
    EXPECT_EQ(global.dataRateMax, c.dataRateMax);
    EXPECT_EQ(global.discovery, c.discovery);
    if (*c.warning != '\0')
        EXPECT_THAT(logged(LogLevelWarning), ElementsAre(file + c.warning));
    else
        EXPECT_THAT(logged(LogLevelWarning), IsEmpty());
}

const char kDiscoveryWarning[] = ":3 Discovery may only be enabled when the default port 5450 is used";

INSTANTIATE_TEST_SUITE_P(
    Values, GlobalSettings,
    testing::Values(
        GlobalCase{"empty file", "", 5450, DBL_MAX, true, ""},
        GlobalCase{"no server group", "other = { port = 6000; };", 5450, DBL_MAX, true, ""},
        GlobalCase{"other port turns discovery off silently", "server = { port = 5451; };", 5451, DBL_MAX, false, ""},
        GlobalCase{"other port with discovery asked for", "server = {\n port = 5451;\n discovery = true;\n};", 5451,
                   DBL_MAX, false, kDiscoveryWarning},
        GlobalCase{"other port with discovery off", "server = {\n port = 5451;\n discovery = false;\n};", 5451,
                   DBL_MAX, false, ""},
        GlobalCase{"discovery off", "server = { discovery = false; };", 5450, DBL_MAX, false, ""},
        GlobalCase{"64-bit port", "server = { port = 5450L; };", 5450, DBL_MAX, true, ""},
        GlobalCase{"lowest port", "server = { port = 1; };", 1, DBL_MAX, false, ""},
        GlobalCase{"highest port", "server = { port = 65535; };", 65535, DBL_MAX, false, ""},
        GlobalCase{"integer rate", "server = { dataratemax = 3; };", 5450, 300000.0, true, ""},
        GlobalCase{"64-bit rate", "server = { dataratemax = 3L; };", 5450, 300000.0, true, ""},
        GlobalCase{"float rate", "server = { dataratemax = 2.5; };", 5450, 250000.0, true, ""},
        GlobalCase{"rate 0 is no limit", "server = { dataratemax = 0; };", 5450, DBL_MAX, true, ""},
        GlobalCase{"rate 0.0 is no limit", "server = { dataratemax = 0.0; };", 5450, DBL_MAX, true, ""}));

TEST_F(ZOLMAConfigTest, ServerTexts)
{
    ConfigData data = loaded("server = { name = \"Lab 3\"; description = \"Bench scopes\"; singledevice = true; };");
    EXPECT_EQ(data.name, "Lab 3");
    EXPECT_EQ(data.description, "Bench scopes");
    EXPECT_TRUE(data.singleDevice);

    data = loaded("server = { port = 6000; };");
    EXPECT_EQ(data.name, hostName());
    EXPECT_EQ(data.description, "");
    EXPECT_FALSE(data.singleDevice);
    EXPECT_THAT(data.interfaces, IsEmpty());
    EXPECT_THAT(data.combine, IsEmpty());
}

struct CidrCase {
    const char* text;
    bool valid;
    uint32_t network;
    uint32_t mask;
};

std::ostream& operator<<(std::ostream& out, const CidrCase& c) { return out << '"' << c.text << '"'; }

class CidrParsing : public testing::TestWithParam<CidrCase> {};

TEST_P(CidrParsing, ParsesNetworkAndPrefix)
{
    const CidrCase& c = GetParam();
    AccessRule rule;
    EXPECT_EQ(ZOLMAConfig::parseCidr(c.text, rule), c.valid);
    EXPECT_EQ(rule.text, c.text);
    if (c.valid) {
        EXPECT_EQ(rule.network, c.network);
        EXPECT_EQ(rule.mask, c.mask);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CidrParsing,
    testing::Values(CidrCase{"0.0.0.0/0", true, 0, 0}, CidrCase{"192.168.1.20/32", true, 0xc0a80114, 0xffffffff},
                    CidrCase{"10.0.0.0/8", true, 0x0a000000, 0xff000000},
                    CidrCase{"10.1.2.3/24", true, 0x0a010203, 0xffffff00}, // kept as written
                    CidrCase{"172.16.0.0/012", true, 0xac100000, 0xfff00000},
                    CidrCase{"10.0.0.0", false, 0, 0}, CidrCase{"10.0.0.0/33", false, 0, 0}, CidrCase{"10.0.0.0/8a", false, 0, 0},
                    CidrCase{"10.0.0.0/0x8", false, 0, 0}, CidrCase{"10.0.0.0/-1", false, 0, 0},
                    CidrCase{"10.0.0.0/ 8", false, 0, 0}, CidrCase{"10.0.0.0/99999999999999999999", false, 0, 0},
                    CidrCase{"10.0.0.0/8/8", false, 0, 0}, CidrCase{"255.255.255.255/32", false, 0, 0},
                    CidrCase{"10.0.0.0/", false, 0, 0}, CidrCase{"10.0.0.0//", false, 0, 0}, CidrCase{"/8", false, 0, 0},
                    CidrCase{"host/8", false, 0, 0}, CidrCase{"", false, 0, 0},
                    // Short, octal and padded forms would silently name other networks.
                    CidrCase{"127/8", false, 0, 0}, CidrCase{"192.168.1/24", false, 0, 0},
                    CidrCase{"010.0.0.0/8", false, 0, 0}, CidrCase{"10.0.0.1 junk/8", false, 0, 0},
                    CidrCase{"0x0a.0.0.0/8", false, 0, 0}, CidrCase{" 10.0.0.0/8", false, 0, 0},
                    CidrCase{"10.0.0.0 /8", false, 0, 0}, CidrCase{"127.0.0.1/8", true, 0x7f000001, 0xff000000}));

TEST_F(ZOLMAConfigTest, GlobalAllowWithoutDenyRefusesEverythingElse)
{
    ConfigData data = loaded("server = { allow = [ \"10.0.0.0/8\", \"192.168.0.0/16\" ]; };");
    EXPECT_THAT(rules(data.global.allow),
                ElementsAre(rule("10.0.0.0/8", 0x0a000000, 0xff000000), rule("192.168.0.0/16", 0xc0a80000, 0xffff0000)));
    EXPECT_THAT(rules(data.global.deny), ElementsAre(rule("0.0.0.0/0", 0, 0)));

    data = loaded("server = { allow = [ \"10.0.0.0/8\" ]; deny = [ \"10.9.0.0/16\" ]; };");
    EXPECT_THAT(rules(data.global.deny), ElementsAre(rule("10.9.0.0/16", 0x0a090000, 0xffff0000)));

    data = loaded("server = { deny = [ \"10.9.0.0/16\" ]; };");
    EXPECT_THAT(rules(data.global.allow), IsEmpty());
    EXPECT_THAT(rules(data.global.deny), ElementsAre(rule("10.9.0.0/16", 0x0a090000, 0xffff0000)));
}

TEST_F(ZOLMAConfigTest, InterfacesInheritTheGlobalSettings)
{
    ConfigData data = loaded(R"(server = {
        port = 6000;
        dataratemax = 2;
        allow = [ "10.0.0.0/8" ];
        deny = [ "10.9.0.0/16" ];
        interfaces = (
            { name = "127.0.0.1"; },
            { name = "192.0.2.1"; port = 5450; },
            { name = "192.0.2.2"; port = 5450; discovery = true; dataratemax = 0; },
            { name = "192.0.2.3"; dataratemax = 4; allow = [ "192.168.0.0/16" ]; deny = [ "192.168.9.0/24" ]; }
        );
    };)");
    ASSERT_EQ(data.interfaces.size(), 4u);
    const InterfaceSettings& plain = data.interfaces.at(0x7f000001);
    EXPECT_EQ(plain.name, "127.0.0.1");
    EXPECT_EQ(plain.port, 6000);
    EXPECT_FALSE(plain.discovery);
    EXPECT_EQ(plain.dataRateMax, 200000.0);
    EXPECT_THAT(rules(plain.allow), ElementsAre(rule("10.0.0.0/8", 0x0a000000, 0xff000000)));
    EXPECT_THAT(rules(plain.deny), ElementsAre(rule("10.9.0.0/16", 0x0a090000, 0xffff0000)));

    // The inherited discovery value is already off; only the entry's own key
    // turns it on again.
    EXPECT_FALSE(data.interfaces.at(0xc0000201).discovery);
    const InterfaceSettings& discovering = data.interfaces.at(0xc0000202);
    EXPECT_TRUE(discovering.discovery);
    EXPECT_EQ(discovering.dataRateMax, 200000.0);

    const InterfaceSettings& own = data.interfaces.at(0xc0000203);
    EXPECT_EQ(own.port, 6000);
    EXPECT_EQ(own.dataRateMax, 400000.0);
    EXPECT_THAT(rules(own.allow), ElementsAre(rule("192.168.0.0/16", 0xc0a80000, 0xffff0000),
                                              rule("10.0.0.0/8", 0x0a000000, 0xff000000)));
    EXPECT_THAT(rules(own.deny), ElementsAre(rule("192.168.9.0/24", 0xc0a80900, 0xffffff00),
                                             rule("10.9.0.0/16", 0x0a090000, 0xffff0000)));
}

TEST_F(ZOLMAConfigTest, InterfacesGetTheirOwnImplicitDeny)
{
    ConfigData data = loaded(R"(server = {
        allow = [ "10.0.0.0/8" ];
        interfaces = (
            { name = "127.0.0.1"; },
            { name = "192.0.2.1"; deny = [ "10.9.0.0/16" ]; },
            { name = "192.0.2.2"; allow = [ "192.168.0.0/16" ]; }
        );
    };)");
    EXPECT_THAT(rules(data.global.deny), ElementsAre(rule("0.0.0.0/0", 0, 0)));
    EXPECT_THAT(rules(data.interfaces.at(0x7f000001).deny), ElementsAre(rule("0.0.0.0/0", 0, 0)));
    // The global implicit rule comes after the entries have copied the lists.
    EXPECT_THAT(rules(data.interfaces.at(0xc0000201).deny), ElementsAre(rule("10.9.0.0/16", 0x0a090000, 0xffff0000)));
    EXPECT_THAT(rules(data.interfaces.at(0xc0000202).allow), ElementsAre(rule("192.168.0.0/16", 0xc0a80000, 0xffff0000),
                                                                        rule("10.0.0.0/8", 0x0a000000, 0xff000000)));
    EXPECT_THAT(rules(data.interfaces.at(0xc0000202).deny), ElementsAre(rule("0.0.0.0/0", 0, 0)));

    data = loaded("server = { interfaces = ( { name = \"127.0.0.1\"; }, "
                  "{ name = \"192.0.2.1\"; allow = [ \"10.0.0.0/8\" ]; } ); };");
    EXPECT_THAT(rules(data.global.deny), IsEmpty());
    EXPECT_THAT(rules(data.interfaces.at(0x7f000001).allow), IsEmpty());
    EXPECT_THAT(rules(data.interfaces.at(0x7f000001).deny), IsEmpty());
    EXPECT_THAT(rules(data.interfaces.at(0xc0000201).deny), ElementsAre(rule("0.0.0.0/0", 0, 0)));
}

TEST_F(ZOLMAConfigTest, InterfaceThatIsNotLocalIsKeptWithAWarning)
{
    ConfigData data = loaded("server = { interfaces = ( { name = \"127.0.0.1\"; }, { name = \"192.0.2.1\"; } ); };");
    EXPECT_EQ(data.interfaces.size(), 2u);
    EXPECT_EQ(data.interfaces.at(0xc0000201).name, "192.0.2.1");
    EXPECT_THAT(logged(LogLevelWarning), ElementsAre("Interface in config that doesn't exist: 192.0.2.1"));
}

TEST_F(ZOLMAConfigTest, FirstEntryOfAnAddressCountsAndLookupFallsBackToGlobal)
{
    auto config = load(R"(server = {
        port = 6000;
        interfaces = ( { name = "127.0.0.1"; port = 6001; }, { name = "127.0.0.1"; port = 6002; } );
    };)");
    auto lock = config->sharedLock();
    EXPECT_EQ(config->data().interfaces.size(), 1u);
    EXPECT_EQ(config->interfaceSettings(0x7f000001).port, 6001);
    EXPECT_EQ(config->interfaceSettings(0x7f000002).name, "Global");
    EXPECT_EQ(config->interfaceSettings(0x7f000002).port, 6000);
}

TEST_F(ZOLMAConfigTest, CombineGroupsSkipEmptyOnes)
{
    ConfigData data = loaded("server = { combine = ( [ 1, 2 ], [], [ 4294967295L, 3L ] ); };");
    EXPECT_THAT(data.combine, ElementsAre(ElementsAre(1u, 2u), ElementsAre(4294967295u, 3u)));
}

TEST_F(ZOLMAConfigTest, UuidWithoutConfigFileComesFromTheUuidFile)
{
    writeUuidFile(std::string(kUuid1) + "\r\nsecond line\n");
    ZOLMAConfig config("");
    EXPECT_EQ(snapshot(config).uuid, uuidOf(kUuid1));
    EXPECT_EQ(snapshot(config).name, hostName());
    EXPECT_EQ(snapshot(config).global.name, "Global");

    writeUuidFile(kUuid2);
    config.load(); // nothing to read: nothing changes
    EXPECT_EQ(snapshot(config).uuid, uuidOf(kUuid1));
}

TEST_F(ZOLMAConfigTest, UuidIsGeneratedWithoutAUsableUuidFile)
{
    for (const char* content : std::vector<const char*>{"", "not a uuid\n", kNilUuid, nullptr}) {
        if (content != nullptr)
            writeUuidFile(content);
        else
            fs::remove_all(dir + "/appdata");
        ZOLMAConfig config("");
        Uuid made = snapshot(config).uuid;
        EXPECT_FALSE(made.isNil()) << (content ? content : "no file");
        config.load();
        EXPECT_EQ(snapshot(config).uuid, made);
        EXPECT_NE(ZOLMAConfig("").data().uuid, made) << "a new one each time";
    }
}

TEST_F(ZOLMAConfigTest, UuidChoiceAcrossReloads)
{
    writeUuidFile(kUuid1);
    auto config = load(std::string("server = { uuid = \"") + kUuid2 + "\"; };");
    EXPECT_EQ(snapshot(*config).uuid, uuidOf(kUuid2)); // the key before the file

    writeConfig("server = { uuid = \"not a uuid\"; };");
    config->load();
    EXPECT_EQ(snapshot(*config).uuid, uuidOf(kUuid1)); // an unusable key falls back silently

    fs::remove_all(dir + "/appdata");
    writeConfig(std::string("server = { uuid = \"") + "7C9E6679-7425-40DE-944B-E07FC1F90AE7" + "\"; };");
    config->load();
    EXPECT_EQ(snapshot(*config).uuid, uuidOf(kUuid2)); // either case

    writeConfig("server = { };");
    config->load();
    EXPECT_EQ(snapshot(*config).uuid, uuidOf(kUuid2)); // neither gives one: the previous stays

    // A nil key ends the search: the file is not read, the previous stays.
    writeUuidFile(kUuid1);
    writeConfig(std::string("server = { uuid = \"") + kNilUuid + "\"; };");
    config->load();
    EXPECT_EQ(snapshot(*config).uuid, uuidOf(kUuid2));
    EXPECT_THAT(logged(LogLevelError), IsEmpty());
}

TEST_F(ZOLMAConfigTest, FailedReloadKeepsTheRecordInForce)
{
    auto config = load("server = { name = \"first\"; port = 6000; interfaces = ( { name = \"127.0.0.1\"; } ); };");
    Uuid uuid = snapshot(*config).uuid;

    writeConfig("server = { name = \"second\"; port = 6001; interfaces = ( { name = \"localhost\"; } ); };");
    EXPECT_EQ(loadError([&] { config->load(); }), file + ":1 Invalid value, expected IPv4 address");
    ConfigData data = snapshot(*config);
    EXPECT_EQ(data.name, "first");
    EXPECT_EQ(data.global.port, 6000);
    EXPECT_EQ(data.interfaces.size(), 1u);
    EXPECT_EQ(data.uuid, uuid);

    // A good reload rebuilds every value: what the file no longer names
    // returns to its default.
    writeConfig("server = { description = \"third\"; };");
    config->load();
    data = snapshot(*config);
    EXPECT_EQ(data.name, hostName());
    EXPECT_EQ(data.description, "third");
    EXPECT_EQ(data.global.port, 5450);
    EXPECT_THAT(data.interfaces, IsEmpty());
    EXPECT_EQ(data.uuid, uuid);
}

TEST_F(ZOLMAConfigTest, ReadersNeverSeeAHalfBuiltRecord)
{
    // Each variant names its own port everywhere; a reader that saw parts of
    // two records would find two different ports.
    auto variant = [](int port) {
        std::string p = std::to_string(port);
        return "server = { name = \"" + p + "\"; description = \"" + p + "\"; port = " + p +
               "; allow = [ \"10.0.0.0/8\" ]; interfaces = ( { name = \"127.0.0.1\"; port = " + p +
               "; }, { name = \"192.0.2.1\"; port = " + p + "; } ); combine = ( [ " + p + " ] ); };";
    };
    auto config = load(variant(6000));
    g_logLevel = LogLevelError; // the warning of the non-local entry on every load

    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::atomic<int> mismatches{0};
    auto reader = [&] {
        ++started;
        do {
            auto lock = config->sharedLock();
            const ConfigData& data = config->data();
            std::string port = std::to_string(data.global.port);
            bool consistent = data.name == port && data.description == port && data.interfaces.size() == 2 &&
                              config->interfaceSettings(0x7f000001).port == data.global.port &&
                              config->interfaceSettings(0xc0000201).port == data.global.port &&
                              data.global.deny.size() == 1 && data.combine.size() == 1 &&
                              data.combine.front().front() == data.global.port;
            if (!consistent)
                ++mismatches;
        } while (!done.load());
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    while (started.load() < 3)
        std::this_thread::yield();
    for (int i = 1; i <= 200; ++i) {
        writeConfig(variant(6000 + i % 2));
        config->load();
    }
    done = true;
    for (std::thread& thread : readers)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ZOLMAConfigTest, UuidFileLiesUnderTheAppDataFolder)
{
    EXPECT_EQ(ZOLMAConfig::uuidFilePath(), dir + "/appdata/Qorvan/ZOLMA/uuid");
    setenv("ZOLMA_APPDATA_DIR", "", 1);
    EXPECT_EQ(ZOLMAConfig::uuidFilePath(), "/var/lib/Qorvan/ZOLMA/uuid");
    unsetenv("ZOLMA_APPDATA_DIR");
    EXPECT_EQ(ZOLMAConfig::uuidFilePath(), "/var/lib/Qorvan/ZOLMA/uuid");
}

} // namespace
