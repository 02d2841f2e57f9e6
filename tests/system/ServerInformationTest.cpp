// The server information reply 0x105, field by field, against the
// configuration, the simulated library and the version output.
#include "tests/system/ProgramRun.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace systest;

namespace {

constexpr uint64_t kServerVersion = 0x0001000000050003;  // 1.0.5.3
constexpr uint64_t kLibraryVersion = 0x0001000200030004; // 1.2.3.4
const Bytes kLibraryConfiguration = {0x51, 0x56, 0x53, 0x49, 0x4D, 0x00, 0x01, 0x00};

// The 13 bytes of the build identifier as the version output prints them.
Bytes buildIdFromVersionOutput()
{
    const ProgramResult run = runProgram({ZOLMA_BINARY, "-v"});
    const std::string prefix = "zolma 1.0.5 [";
    if (run.out.rfind(prefix, 0) != 0 || run.out.size() < prefix.size() + 26)
        throw std::runtime_error("unexpected version output: " + run.out);
    Bytes id;
    for (size_t i = 0; i < 13; ++i)
        id.push_back(static_cast<uint8_t>(std::stoul(run.out.substr(prefix.size() + 2 * i, 2), nullptr, 16)));
    return id;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "Unknown";
    return name;
}

Bytes information(const std::string& name, const std::string& description, const Bytes& uuid, uint8_t singleDevice)
{
    return ByteBuilder()
        .u64(kServerVersion)
        .str("")
        .u64(kLibraryVersion)
        .str("-sim")
        .str(name)
        .str(description)
        .blob(uuid)
        .blob(buildIdFromVersionOutput())
        .blob(kLibraryConfiguration)
        .u8(singleDevice)
        .bytes();
}

class ServerInformation : public ServerTest {};

} // namespace

TEST_F(ServerInformation, FromTheConfiguration)
{
    ServerSetup setup;
    setup.serverSettings = "  name = \"Bench Lab\";\n"
                           "  description = \"Rack 2, second floor\";\n"
                           "  uuid = \"01234567-89ab-cdef-0123-456789abcdef\";\n"
                           "  singledevice = true;\n";
    // A UUID file is there too; the key wins.
    setup.uuidFile = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";
    startServer(setup);

    ProtocolClient client = connect();
    const WireMessage reply = client.request(0x105);
    EXPECT_EQ(reply.command, 0x105u);
    EXPECT_EQ(reply.status, 0);
    // The UUID in the order of its text form.
    const Bytes uuid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(reply.payload, information("Bench Lab", "Rack 2, second floor", uuid, 1));

    // The payload of the request is ignored and the reply does not change.
    EXPECT_EQ(client.request(0x105, {1, 2, 3}).payload, reply.payload);
}

TEST_F(ServerInformation, Defaults)
{
    // No name, no description, no key for the UUID: the host name, an empty
    // text and the UUID file's UUID.
    ServerSetup setup;
    setup.uuidFile = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";
    startServer(setup);

    ProtocolClient client = connect();
    const WireMessage reply = client.request(0x105);
    const Bytes uuid = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                        0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    EXPECT_EQ(reply.payload, information(hostName(), "", uuid, 0));
}

namespace {

// The UUID field of a server information payload.
Bytes uuidOf(const Bytes& information)
{
    WireReader reader(information);
    reader.u64();
    reader.str();
    reader.u64();
    reader.str();
    reader.str();
    reader.str();
    return reader.blob();
}

} // namespace

TEST_F(ServerInformation, UuidThatIsNoUuidFallsBackToTheFile)
{
    ServerSetup setup;
    setup.serverSettings = "  uuid = \"not-a-uuid\";\n";
    setup.uuidFile = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";
    startServer(setup);
    const Bytes uuid = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                        0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    EXPECT_EQ(uuidOf(connect().request(0x105).payload), uuid);
}

TEST_F(ServerInformation, UuidIsMadeWhenNoneIsGiven)
{
    startServer();
    const Bytes uuid = uuidOf(connect().request(0x105).payload);
    ASSERT_EQ(uuid.size(), 16u);
    EXPECT_NE(uuid, Bytes(16, 0)) << "not the nil UUID";
    EXPECT_EQ(uuidOf(connect().request(0x105).payload), uuid) << "the same for the life of the server";
}
