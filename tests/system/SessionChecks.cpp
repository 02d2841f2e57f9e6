/*
 * Session steps shared by the system tests; a failed check is recorded with EXPECT, so the calling
 * test runs on.
 */
#include "tests/system/SessionChecks.h"

#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

namespace systest {

uint32_t createSession(ProtocolClient& client)
{
    const WireMessage reply = client.request(0x107);
    EXPECT_EQ(reply.status, 0) << reply.text();
    EXPECT_EQ(reply.payload.size(), 4u);
    // EXPECT_EQ does not leave the function, so a wrong size must return before the reader.
    if (reply.payload.size() != 4)
        return 0;
    WireReader reader(reply.payload);
    const uint32_t id = reader.u32();
    EXPECT_NE(id, 0u);
    return id;
}

void expectError(const WireMessage& reply, uint16_t status, const std::string& text)
{
    EXPECT_EQ(reply.status, status) << reply.describe();
    EXPECT_EQ(reply.flags, 0x81);
    EXPECT_EQ(reply.text(), text);
}

} // namespace systest
