// The connection-level commands and the statuses of the dispatcher, in both
// states of a connection (no worker, a worker attached), for every kind of
// message.
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace systest;

namespace {

const Bytes kNone;
const Bytes kZolma = {'Z', 'O', 'L', 'M', 'A'};
const Bytes kUnknownCommand = ByteBuilder().raw("Unknown command");

// One command and the reply it must get.
struct Expected {
    uint32_t command;
    uint16_t status;
    Bytes payload;
};

// The whole header of a reply to the message with this id: kind response,
// status bit exactly when the status is not 0, reserved byte 0.
void expectReply(const WireMessage& reply, uint32_t id, const Expected& expected)
{
    SCOPED_TRACE(reply.describe());
    EXPECT_EQ(reply.command, expected.command);
    EXPECT_EQ(reply.flags, expected.status != 0 ? 0x81 : 0x80);
    EXPECT_EQ(reply.reserved, 0);
    EXPECT_EQ(reply.status, expected.status);
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.payload, expected.payload);
}

void expectAnswers(ProtocolClient& client, const std::vector<Expected>& table)
{
    for (const Expected& expected : table) {
        SCOPED_TRACE("command 0x" + std::to_string(expected.command));
        const uint32_t id = client.sendRequest(expected.command);
        expectReply(client.next(), id, expected);
    }
}

// Answered the same whether or not a worker is attached.
const std::vector<Expected> kAlways = {
    {0x000, 0, kNone},
    {0x001, 0, kZolma},
    {0x109, 0, {0x00}},
    {0x10A, 3, kNone},
    {0x10B, 3, kNone},
    {0x10C, 3, kNone},
    {0x10D, 3, kNone},
    {0x80000000, 1, kUnknownCommand},
    {0xFFFFFFFF, 1, kUnknownCommand},
    {0x8000010B, 1, kUnknownCommand},
};

class ConnectionCommands : public ServerTest {
protected:
    void SetUp() override { startServer(); }
};

} // namespace

TEST_F(ConnectionCommands, WithoutWorker)
{
    ProtocolClient client = connect();
    expectAnswers(client, kAlways);
    // Served only while a worker is attached: status 3, no payload.
    expectAnswers(client, {{0x002, 3, kNone},
                           {0x0FF, 3, kNone},
                           {0x100, 3, kNone},
                           {0x107, 3, kNone},
                           {0x108, 3, kNone},
                           {0x10E, 3, kNone},
                           {0x200, 3, kNone},
                           {0x207, 3, kNone},
                           {0x301, 3, kNone},
                           {0x400, 3, kNone},
                           {0x500, 3, kNone},
                           {0x600, 3, kNone},
                           {0x7FFFFFFF, 3, kNone}});
    // The request payload of these is ignored.
    const uint32_t id = client.sendRequest(0x001, ByteBuilder().u32(7).raw("ignored"));
    expectReply(client.next(), id, {0x001, 0, kZolma});
}

TEST_F(ConnectionCommands, WithWorkerAttached)
{
    ProtocolClient client = connect();
    expectAnswers(client, {{0x101, 0, kNone}});
    expectAnswers(client, kAlways);
    // Everything else goes to the worker, which knows none of these.
    expectAnswers(client, {{0x002, 1, kUnknownCommand},
                           {0x101, 1, kUnknownCommand},
                           {0x102, 1, kUnknownCommand},
                           {0x105, 1, kUnknownCommand},
                           {0x106, 1, kUnknownCommand},
                           {0x10E, 1, kUnknownCommand},
                           {0x200, 1, kUnknownCommand}});
    // 0x100 closes the worker; the connection is back to no worker.
    expectAnswers(client, {{0x100, 0, kNone}, {0x100, 3, kNone}, {0x200, 3, kNone}, {0x101, 0, kNone}});
}

// Messages that are not requests: whatever the dispatcher answers itself is
// sent, error responses are not.
TEST_F(ConnectionCommands, ResponsesAndEvents)
{
    ProtocolClient client = connect();

    // A client's answer to a keep-alive request.
    client.sendMessage(Response, 0x000, 0x1234);
    expectReply(client.next(), 0x1234, {0x000, 0, kNone});
    client.sendMessage(Response, 0x001, 0x1235);
    expectReply(client.next(), 0x1235, {0x001, 0, kZolma});
    client.sendMessage(Event, 0x10B, 0);
    expectReply(client.next(), 0, {0x10B, 3, kNone});
    client.sendMessage(Event, 0x200, 0);
    expectReply(client.next(), 0, {0x200, 3, kNone});

    // Errors of messages that are not requests are dropped: the next
    // message on the connection answers the request behind them.
    client.sendMessage(Event, 0x80000000, 0);
    client.sendMessage(Response, 0xFFFFFFFF, 0x99);
    client.sendMessage(0, 0x80000001, 0x98);
    const uint32_t id = client.sendRequest(0x001);
    expectReply(client.next(), id, {0x001, 0, kZolma});

    // With a worker: an event of a command the worker does not know is
    // dropped too.
    expectAnswers(client, {{0x101, 0, kNone}});
    client.sendMessage(Event, 0x999, 0);
    client.sendMessage(Response, 0x2FF, 0x97);
    const uint32_t after = client.sendRequest(0x109);
    expectReply(client.next(), after, {0x109, 0, {0x00}});
}

TEST_F(ConnectionCommands, RepliesCarryTheRequestId)
{
    ProtocolClient client = connect();
    for (const uint32_t id : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        client.sendMessage(Request, 0x001, id);
        expectReply(client.next(), id, {0x001, 0, kZolma});
        client.sendMessage(Request, 0x10C, id);
        expectReply(client.next(), id, {0x10C, 3, kNone});
    }
}
